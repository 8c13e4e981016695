// Beast, compiled once for the whole program (see boost_asio.cpp).
#include <boost/beast/src.hpp>
