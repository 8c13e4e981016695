// Asio, compiled once for the whole program. Asio, Beast and JSON each have a translation unit
// of their own, so that a build on several cores compiles them at once.
#include <boost/asio/impl/src.hpp>
