// Boost.JSON compiled into the test kit (Debian ships it as headers only here).
#include <boost/json/src.hpp>
