// Boost.URL serves only the decoding target, as the reference form decoder; it is compiled here
// rather than into the program.
#include <boost/url/src.hpp>
