/*
 * Sets up the two servers of the https case. QuickRadicale writes a Python storage module into its
 * folder and runs radicale with that module on the import path, so has_uid always reports a UID as
 * unused and the item-cache, history and fsync steps do nothing. TlsFront copies the behind
 * server's credentials, port and paths, writes an Apache configuration that terminates TLS and
 * proxies every path to that port, and spawns Apache in the foreground.
 */
#include "tls_front.h"

#include <unistd.h>

#include <vector>

namespace pellary::bench {

namespace {

constexpr const char* kApache = "/usr/sbin/apache2";
// Kept with its trailing slash, since module file names are appended to it directly.
constexpr const char* kModules = "/usr/lib/apache2/modules/";

}  // namespace

QuickRadicale::QuickRadicale(std::string user, std::string password)
    : RadicaleServer(std::move(user), std::move(password)) {
  // The file name must match the --storage-type given in start, where PYTHONPATH is dir() so that
  // radicale can import it.
  pellary::testing::writeFile(dir() / "pellary_quick_storage.py",
                              "from radicale.storage import multifilesystem\n"
                              "\n"
                              "\n"
                              "class Collection(multifilesystem.Collection):\n"
                              "    def has_uid(self, uid):\n"
                              "        return False\n"
                              "\n"
                              "    def _clean_item_cache(self):\n"
                              "        pass\n"
                              "\n"
                              "    def _clean_history(self):\n"
                              "        pass\n"
                              "\n"
                              "\n"
                              "class Storage(multifilesystem.Storage):\n"
                              "    _collection_class = Collection\n"
                              "\n"
                              "    def _fsync(self, f):\n"
                              "        pass\n"
                              "\n"
                              "    def _sync_directory(self, path):\n"
                              "        pass\n");
}

bool QuickRadicale::start() {
  return spawn(
      [this] {
        return std::vector<std::string>{"env", "PYTHONPATH=" + dir().string(), "radicale", "--config", "",
                                        "--server-hosts", "127.0.0.1:" + std::to_string(port_),
                                        // Apache's 8 in flight and the probes beside them.
                                        "--server-max-connections", "64", "--storage-type", "pellary_quick_storage",
                                        "--storage-filesystem-folder", (dir() / "storage").string(), "--auth-type",
                                        "htpasswd", "--auth-htpasswd-filename", (dir() / "users").string(),
                                        "--auth-htpasswd-encryption", "md5", "--logging-level", "warning"};
      },
      dir() / "radicale.log");
}

// principal() and home() reuse behind's paths under this server's own origin, so clients see the
// same hrefs over https.
TlsFront::TlsFront(const pellary::testing::DavServer& behind)
    : DavServer(behind.user(), behind.password(), pellary::testing::Transport::Https),
      behindPort_(behind.port()),
      principalPath_(behind.hrefOf(behind.principal())),
      homePath_(behind.hrefOf(behind.home())) {
  makeCertificate();
}

// True only when the Apache binary exists and this process may execute it.
bool TlsFront::installed() { return ::access(kApache, X_OK) == 0; }

void TlsFront::writeConfiguration() const {
  const std::string d = dir().string(), m = kModules;
  // Started as root, Apache serves as nobody: the certificate is read before.
  const bool root = ::geteuid() == 0;
  // nocanon with AllowEncodedSlashes NoDecode passes request paths to the backend unchanged;
  // disablereuse=On opens a new backend connection per request, matching Radicale closing each;
  // MaxKeepAliveRequests 0 sets no per-connection limit; two processes of 64 threads give the 128
  // workers.
  pellary::testing::writeFile(dir() / "apache.conf",
                              "ServerRoot " + d + "\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port_) +
                                  "\n"
                                  "LoadModule mpm_event_module " +
                                  m + "mod_mpm_event.so\nLoadModule authz_core_module " + m +
                                  "mod_authz_core.so\n"
                                  "LoadModule ssl_module " +
                                  m + "mod_ssl.so\nLoadModule proxy_module " + m +
                                  "mod_proxy.so\nLoadModule proxy_http_module " + m + "mod_proxy_http.so\n" +
                                  (root ? "User nobody\nGroup nogroup\n" : "") + "PidFile " + d +
                                  "/apache.pid\nDefaultRuntimeDir " + d + "\nMutex pthread default\nErrorLog " + d +
                                  "/apache.log\nLogLevel error\n"
                                  // Every client connection kept as long as the benchmark runs.
                                  "KeepAlive On\nMaxKeepAliveRequests 0\nKeepAliveTimeout 300\nTimeout 60\n"
                                  "StartServers 1\nServerLimit 2\nThreadsPerChild 64\nMaxRequestWorkers 128\n"
                                  "SSLEngine on\nSSLCertificateFile " +
                                  certificateFile() + "\nSSLCertificateKeyFile " + d +
                                  "/key.pem\nSSLSessionCache none\nProtocols http/1.1\n"
                                  "AllowEncodedSlashes NoDecode\nProxyPass / http://127.0.0.1:" +
                                  std::to_string(behindPort_) + "/ nocanon disablereuse=On\nProxyPreserveHost On\n");
}

bool TlsFront::start() {
  return spawn(
      [this] {
        // -DFOREGROUND keeps Apache from detaching, so the spawned process is Apache itself;
        // writeConfiguration is handed to spawn as its third argument.
        return std::vector<std::string>{kApache, "-f", (dir() / "apache.conf").string(), "-DFOREGROUND"};
      },
      dir() / "apache.out", [this] { writeConfiguration(); });
}

}  // namespace pellary::bench
