/*
 * Makes X.509 certificates and P-256 keys in memory and hands them out as PEM text. A CA object
 * generates its key and a self-signed certificate when constructed, then signs each server
 * certificate with that key for as long as the object lives. Both kinds go through one builder,
 * which tells them apart by whether an issuer is passed. Failures in key generation, extensions
 * and signing surface as exceptions that carry OpenSSL's own error text.
 */
#include "server/certificates.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace kivserver {
namespace {

// Takes the oldest entry of the calling thread's OpenSSL error queue, so call it straight after
// the failing call.
[[noreturn]] void fail(const char* what) {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error(std::string("certificates: ") + what + ": " + buf);
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

// The context lets OpenSSL compute values such as "hash" from the subject's key and "keyid" from
// the issuer's, so the public key must be set on the certificate first.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || !X509_add_ext(cert, ext, -1)) fail("certificate extension");
  // X509_add_ext stores a copy, so this one remains ours to free.
  X509_EXTENSION_free(ext);
}

// issuer/issuer_key null: self-signed CA.
Cert new_cert(const std::string& organisation, const std::string& common_name, EVP_PKEY* key, X509* issuer,
              EVP_PKEY* issuer_key, const char* subject_alt_names, int days) {
  Cert cert(X509_new());
  if (!cert) fail("X509_new");
  // The field counts from zero: 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  BIGNUM* serial = BN_new();
  BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Widened to long before multiplying; 7 days give 604800 seconds from now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(organisation.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // A CA is its own signer, so its issuer name is copied from the subject filled in just above.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name, subject_alt_names);
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last because the signature covers every field and extension set before it.
  if (!X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256())) fail("signing");
  return cert;
}

// Takes ownership of the BIO. The data pointer refers to the BIO's own memory, so the text is
// copied before the free.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pem;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  return bio_text(bio);
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio);
}

}  // namespace

struct ThrowAwayCa::Impl {
  std::string organisation;
  int days = 7;
  Key key;
  Cert cert;
};

ThrowAwayCa::ThrowAwayCa(const std::string& organisation, const std::string& common_name, int days)
    : impl_(std::make_unique<Impl>()) {
  impl_->organisation = organisation;
  impl_->days = days;
  impl_->key = new_key();
  impl_->cert = new_cert(organisation, common_name, impl_->key.get(), nullptr, nullptr, nullptr, days);
}

ThrowAwayCa::~ThrowAwayCa() = default;

std::string ThrowAwayCa::cert_pem() const { return kivserver::cert_pem(impl_->cert.get()); }

TlsIdentity ThrowAwayCa::issue(const std::string& common_name, const std::string& alt_names) const {
  Key key = new_key();
  Cert cert = new_cert(impl_->organisation, common_name, key.get(), impl_->cert.get(), impl_->key.get(),
                       alt_names.c_str(), impl_->days);
  // The leaf goes first and its signer after it, the order TLS expects of a chain; only the leaf's
  // private key leaves the object.
  return {kivserver::cert_pem(cert.get()) + kivserver::cert_pem(impl_->cert.get()), key_pem(key.get())};
}

}  // namespace kivserver
