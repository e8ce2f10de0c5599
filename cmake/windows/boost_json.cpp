// Boost.JSON compiled into the program: the Windows build has no Boost
// libraries to link, only their headers.
#include <boost/json/src.hpp>
