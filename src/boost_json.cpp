// Boost.JSON, compiled once for the whole program (see boost_asio.cpp).
#include <boost/json/src.hpp>
