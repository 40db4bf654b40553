// Boost.URL's compiled part, built into this library once: Debian ships its headers only.
#include <boost/url/src.hpp>
