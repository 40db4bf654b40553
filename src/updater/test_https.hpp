#pragma once
// For tests: a small HTTPS server on 127.0.0.1 (port 0) with a certificate authority of the
// test's own, and minisign keys and signed packages made with the openssl and minisign programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "test_support/env.hpp"

namespace korvane::updater::test_https {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using korvane::testing::slurp;
using korvane::testing::spit;

inline int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

inline std::string run_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// What the server answers for one path.
struct Route {
  unsigned status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
  std::optional<std::size_t> announce;  // a Content-Length other than the body's size
  // Where the server stops and holds the connection open until the client lets go.
  enum class Hang { None, BeforeAnswer, AfterBytes, AfterBody } hang = Hang::None;
  std::size_t hang_after = 0;  // body bytes sent first, with Hang::AfterBytes
};

// A small HTTPS server on 127.0.0.1, port 0, one connection at a time.
class TestServer {
 public:
  TestServer(const fs::path& cert, const fs::path& key) : tls_(asio::ssl::context::tls_server), acceptor_(io_) {
    tls_.use_certificate_chain_file(cert.string());
    tls_.use_private_key_file(key.string(), asio::ssl::context::pem);
    asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~TestServer() {
    stop_ = true;
    boost::system::error_code ec;
    // Wake the accept with one last connection.
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    thread_.join();
  }
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }
  unsigned short port() const { return port_; }
  /// Accept connections but never take part in the TLS handshake.
  void hang_handshake(bool on) { hang_handshake_ = on; }

 private:
  template <class Stream>
  void hold(Stream& stream) {
    char c;
    boost::system::error_code ec;
    while (!stop_ && !ec) stream.read_some(asio::buffer(&c, 1), ec);
  }

  void serve() {
    while (!stop_) {
      asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_) return;
      if (hang_handshake_) {
        hold(socket);
        continue;
      }
      asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec) continue;
      asio::streambuf buf;
      asio::read_until(stream, buf, "\r\n\r\n", ec);
      if (ec) continue;
      std::string head(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
      auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
      Route r;
      {
        std::lock_guard lock(mutex_);
        auto it = routes_.find(path);
        r = it != routes_.end() ? it->second : Route{404, "not found"};
      }
      if (r.hang == Route::Hang::BeforeAnswer) {
        hold(stream);
        continue;
      }
      std::string out = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n", r.status,
                                    r.announce.value_or(r.body.size()));
      for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
      out += "\r\n";
      out += r.hang == Route::Hang::AfterBytes ? r.body.substr(0, r.hang_after) : r.body;
      asio::write(stream, asio::buffer(out), ec);
      if (r.hang != Route::Hang::None) {
        hold(stream);
        continue;
      }
      stream.shutdown(ec);
    }
  }

  asio::io_context io_;
  asio::ssl::context tls_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hang_handshake_{false};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::thread thread_;
};

// Made once: the certificate authority, the server's certificate, the signing keys and the packages.
struct World {
  fs::path dir;
  std::string pubkey;        // base64 of the public-key file, as the settings hold it
  std::string other_pubkey;  // a key that signed nothing here

  World() {
    dir = fs::temp_directory_path() / fmt::format("korvane-updater-test-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string d = dir.string();
    const std::string quiet = " >/dev/null 2>&1";
    sh("cd " + d +
       " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
       " -out ca.pem -days 2 -subj /CN=korvane-test-ca" +
       quiet);
    spit(dir / "san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    sh("cd " + d +
       " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
       " -out server.csr -subj /CN=127.0.0.1" +
       quiet +
       " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
       " -CAcreateserial -out server.pem -days 2 -extfile san.ext" +
       quiet);
    sh("cd " + d + " && minisign -G -W -p key.pub -s key.sec" + quiet);
    sh("cd " + d + " && minisign -G -W -p other.pub -s other.sec" + quiet);
    pubkey = base64_of(*slurp(dir / "key.pub"));
    other_pubkey = base64_of(*slurp(dir / "other.pub"));
  }
  ~World() { fs::remove_all(dir); }

  static std::string base64_of(const std::string& text);

  // A package: a folder holding an executable "korvane" that prints `says`.
  std::string package(const std::string& name, const std::string& says) {
    fs::path src = dir / (name + "-src") / "app";
    fs::create_directories(src);
    spit(src / "korvane", "#!/bin/sh\necho " + says + "\n");
    fs::permissions(src / "korvane", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    sh(fmt::format("cd {} && tar czf {}/{}.tar.gz app", (dir / (name + "-src")).string(), dir.string(), name));
    return *slurp(dir / (name + ".tar.gz"));
  }
  // The minisign signature of `file` (prehashed unless legacy), base64-encoded as the manifest holds it.
  std::string sign(const std::string& file, bool legacy = false, const std::string& key = "key.sec") {
    sh(fmt::format("cd {} && minisign -S {} -s {} -m {} -x {}.sig >/dev/null 2>&1", dir.string(), legacy ? "-l" : "",
                   key, file, file));
    return base64_of(*slurp(dir / (file + ".sig")));
  }
};

inline std::string World::base64_of(const std::string& text) { return base64::encode(text); }

inline World& world() {
  static World w;
  return w;
}

}  // namespace korvane::updater::test_https
