/*
 * Checks a file that carries a detached CMS signature at its end, followed by a trailer of a
 * 4-byte big-endian signature length and a magic value. split finds the content and the DER
 * signature from the trailer. verify parses the signature, requires signed data with detached
 * content and one signer, verifies it over the content against anchors read from a PEM file,
 * requires the code-signing usage on the signer, then rebuilds the chain to return its common
 * names and the content's size. readFile loads a regular file up to a size cap. Every failure
 * reports a message plus the last OpenSSL error, if one is queued.
 */
#include "foundation/codesign/appended_signature.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "foundation/codesign/code_signature.h"
#include "platform/unique_fd.h"

namespace qubo {
namespace {

constexpr size_t kMagicSize = 8;
// The trailer is the 4-byte length followed by the magic.
constexpr size_t kTrailerSize = 4 + kMagicSize;

// Binds an OpenSSL free function so a unique_ptr releases its object through it.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Frees the certificates and the stack, for a list whose references the caller owns, as
// CMS_get1_certs returns.
void freeCertificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }
// Frees only the stack, for CMS_get0_signers, whose certificates stay owned by the CMS structure.
void freeSignerList(STACK_OF(X509) * certificates) { sk_X509_free(certificates); }
using CertificatesPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertificates>>;
using SignerListPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeSignerList>>;

// OpenSSL keeps its errors per thread; each check starts and ends with an empty queue.
class ErrorQueue {
 public:
  ErrorQueue() { ERR_clear_error(); }
  ErrorQueue(const ErrorQueue&) = delete;
  ErrorQueue& operator=(const ErrorQueue&) = delete;
  ~ErrorQueue() { ERR_clear_error(); }

  // Always returns false, so a caller can return the call directly.
  bool fail(std::string* error, const std::string& what) const {
    if (error != nullptr) {
      *error = what;
      unsigned long code = ERR_peek_last_error();
      if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        *error += ": ";
        *error += text;
      }
    }
    return false;
  }
};

// Returns the first common name converted to UTF-8, or an empty string when the conversion fails.
std::string commonName(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) {
    // No common name: the whole subject keeps the chain's place readable.
    char* line = X509_NAME_oneline(subject, nullptr, 0);
    std::string text = line != nullptr ? line : "";
    OPENSSL_free(line);
    return text;
  }
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  std::string text =
      length > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)) : "";
  OPENSSL_free(utf8);
  return text;
}

// A store holding only the configured anchors, for any purpose: OpenSSL's default for CMS (S/MIME)
// refuses a code-signing leaf, whose extended key usage is checked on its own below.
StorePtr anchorStore(const std::string& anchorPath, std::string& why) {
  StorePtr store(X509_STORE_new());
  BioPtr file(BIO_new_file(anchorPath.c_str(), "r"));
  if (!store || !file) {
    why = "cannot read the trust anchor " + anchorPath;
    return nullptr;
  }
  int count = 0;
  while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
    // The store takes its own reference to each added certificate, so the one read here is freed
    // either way; count holds only accepted ones.
    if (X509_STORE_add_cert(store.get(), certificate) == 1) ++count;
    X509_free(certificate);
  }
  ERR_clear_error();  // the end of the file reads as an error
  if (count == 0) {
    why = "no certificate in the trust anchor " + anchorPath;
    return nullptr;
  }
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  return store;
}

}  // namespace

// Layout is content, DER signature, length, magic. For a 1000-byte file whose length bytes are 00
// 00 01 00, derSize is 256, content is bytes 0 to 731 and the signature bytes 732 to 987. A zero
// length, or one larger than everything before the trailer, is refused.
bool AppendedSignature::split(std::string_view file, std::string_view& content, std::string_view& signature) {
  if (file.size() < kTrailerSize || file.substr(file.size() - kMagicSize) != kCodeSignTrailerMagic)
    return false;
  const auto* length = reinterpret_cast<const unsigned char*>(file.data() + file.size() - kTrailerSize);
  size_t derSize =
      (size_t{length[0]} << 24) | (size_t{length[1]} << 16) | (size_t{length[2]} << 8) | length[3];
  if (derSize == 0 || derSize > file.size() - kTrailerSize) return false;
  size_t contentSize = file.size() - kTrailerSize - derSize;
  content = file.substr(0, contentSize);
  signature = file.substr(contentSize, derSize);
  return true;
}

bool AppendedSignature::verify(std::string_view file, const std::string& anchorPath, std::string& authorities,
                               size_t& contentSize, std::string* error) {
  ErrorQueue errors;
  std::string_view content;
  std::string_view der;
  if (!split(file, content, der)) return errors.fail(error, "no signature");
  // OpenSSL takes these lengths as int or long, so larger sizes would not fit.
  if (der.size() > INT_MAX || content.size() > INT_MAX) return errors.fail(error, "signature too large");

  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
  if (!cms) return errors.fail(error, "unreadable signature");
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
    return errors.fail(error, "not a signed-data signature");
  ASN1_OCTET_STRING** embedded = CMS_get0_content(cms.get());
  // A null pointer means the structure has no content field, and a non-null one means the content
  // is embedded; only detached content is accepted.
  if (embedded == nullptr || *embedded != nullptr) return errors.fail(error, "signature is not detached");
  if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
    return errors.fail(error, "not exactly one signer");

  std::string why;
  StorePtr store = anchorStore(anchorPath, why);
  if (!store) return errors.fail(error, why);

  BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!data) return errors.fail(error, "out of memory");
  // Checks the signature over the content and the signer's chain up to an anchor, valid now.
  if (CMS_verify(cms.get(), nullptr, store.get(), data.get(), nullptr, CMS_BINARY) != 1) {
    return errors.fail(error, "signature does not verify");
  }

  SignerListPtr signers(CMS_get0_signers(cms.get()));
  // Exactly one signer certificate is required; it stays owned by cms.
  X509* leaf = signers && sk_X509_num(signers.get()) == 1 ? sk_X509_value(signers.get(), 0) : nullptr;
  if (leaf == nullptr) return errors.fail(error, "no signer certificate");
  // OpenSSL 3.0 has no code-signing purpose: the leaf must name code signing among its usages.
  if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) == 0 ||
      (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0) {
    return errors.fail(error, "signer certificate is not for code signing");
  }

  // The chain CMS_verify accepted, built again to read its names.
  CertificatesPtr untrusted(CMS_get1_certs(cms.get()));
  StoreContextPtr context(X509_STORE_CTX_new());
  // Built from the same anchor store, with the certificates carried in the signature as untrusted
  // intermediates.
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf, untrusted.get()) != 1 ||
      X509_verify_cert(context.get()) != 1) {
    return errors.fail(error, "certificate chain does not verify");
  }
  // The chain runs from the leaf to the anchor, so names read leaf first, each joined by the
  // separator.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  std::string names;
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    if (i > 0) names += kCodeSignAuthoritySeparator;
    names += commonName(sk_X509_value(chain, i));
  }
  // Outputs are written only on success, so a failed check leaves them as they were.
  authorities = std::move(names);
  contentSize = content.size();
  return true;
}

bool AppendedSignature::readFile(const std::string& path, std::string& bytes, std::string* error) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file test below then
  // refuses.
  zov::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) {
    if (error != nullptr) *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxFileSize) {
    if (error != nullptr) *error = path + ": not a regular file of a sensible size";
    return false;
  }
  std::string data;
  data.reserve(static_cast<size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    // The size is checked again while reading, so a file that grows after fstat still stops at the
    // cap; EINTR retries the read.
    ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (error != nullptr) *error = path + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    data.append(chunk, static_cast<size_t>(got));
    if (data.size() > kMaxFileSize) {
      if (error != nullptr) *error = path + ": file too large";
      return false;
    }
  }
  bytes = std::move(data);
  return true;
}

}  // namespace qubo
