// Asio's and Beast's compiled parts, built once here instead of inline in every source that uses
// them (BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION are set for the
// whole tree). TLS has its own part in the updater, the one component that links OpenSSL.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
