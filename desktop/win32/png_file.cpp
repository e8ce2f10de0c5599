#include "desktop/win32/png_file.h"

#include "desktop/win32/gdi.h"

#include <windows.h>
#include <wincodec.h>

#include <stdexcept>

namespace kb::win32 {
namespace {

template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

void check(HRESULT hr, const char* step) {
  if (FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    throw std::runtime_error(std::string(step) + " failed (" + code + ")");
  }
}

// COM for the calling thread while the decode runs (the UI thread has it
// already; then this only counts).
struct ComScope {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

}  // namespace

desktop::Picture read_png_file(const std::string& path) {
  ComScope com;
  Com<IWICImagingFactory> factory;
  check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.out())),
        "creating the imaging factory");
  Com<IWICBitmapDecoder> decoder;
  check(factory->CreateDecoderFromFilename(widen(path).c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                           decoder.out()),
        ("opening " + path).c_str());
  Com<IWICBitmapFrameDecode> frame;
  check(decoder->GetFrame(0, frame.out()), "reading the picture");
  Com<IWICFormatConverter> converter;
  check(factory->CreateFormatConverter(converter.out()), "creating a converter");
  check(converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                              WICBitmapPaletteTypeCustom),
        "converting the picture to RGBA");
  UINT width = 0;
  UINT height = 0;
  check(converter->GetSize(&width, &height), "reading the picture's size");
  if (width == 0 || height == 0 || width > 16384 || height > 16384) throw std::runtime_error("unusable picture size");
  desktop::Picture picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.rgba.resize(static_cast<size_t>(width) * height * 4);
  check(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(picture.rgba.size()), picture.rgba.data()),
        "reading the pixels");
  return picture;
}

}  // namespace kb::win32
