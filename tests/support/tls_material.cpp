/*
 * Issues the test certificates from two authorities created in the Material constructor and keeps
 * them in one static object for the rest of the process.
 */
#include "support/tls_material.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "server/certificates.hpp"
#include "support/files.hpp"

namespace kivtest {
namespace {

ServerCert server_cert(const kivserver::ThrowAwayCa& ca, const char* names) {
  kivserver::TlsIdentity id = ca.issue("kiv test server", names);
  return {std::move(id.cert_chain_pem), std::move(id.key_pem)};
}

struct Material : TlsMaterial {
  // Held as a member so that the folder lives as long as the ca_file path that points into it.
  TempDir dir{"kiv-test-ca-"};

  Material() {

    const kivserver::ThrowAwayCa ca("kiv tests", "kiv test CA");
    const kivserver::ThrowAwayCa other_ca("kiv tests", "kiv untrusted test CA");

    const char* local_names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    trusted = server_cert(ca, local_names);
    untrusted = server_cert(other_ca, local_names);
    wrong_host = server_cert(ca, "DNS:wrong.invalid");

    ca_file = (dir / "ca.pem").string();
    // The temporary stream closes at the end of the statement, so the file is complete once the
    // constructor returns.
    std::ofstream(ca_file) << ca.cert_pem();
  }
};

}  // namespace

const TlsMaterial& tls_material() {
  static const Material material;
  return material;
}

}  // namespace kivtest
