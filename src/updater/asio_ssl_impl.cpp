// Asio's TLS layer, compiled once (see base/asio_impl.cpp).
#include <boost/asio/ssl/impl/src.hpp>
