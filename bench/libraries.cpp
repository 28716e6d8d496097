// One small adapter per library; each is compiled only where configure found the library.
#include "libraries.h"

#if ZAV_BENCH_HAVE_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#endif
#if ZAV_BENCH_HAVE_GCRYPT
#include <gcrypt.h>
#endif
#if ZAV_BENCH_HAVE_NETTLE
#include <nettle/blowfish.h>
#endif
#if ZAV_BENCH_HAVE_BOTAN
#include <botan/block_cipher.h>
#endif
#if ZAV_BENCH_HAVE_CRYPTOPP
#include <crypto++/blowfish.h>
#include <crypto++/modes.h>
#endif

namespace zav::bench {
namespace {

#if ZAV_BENCH_HAVE_OPENSSL
// The block-at-a-time ECB call is OpenSSL's whole Blowfish-ECB interface.
class OpenSsl : public LibraryCipher {
 public:
  OpenSsl(const uint8_t* key, std::size_t key_bytes) {
    // Expands the key into key_, so the caller's key bytes are not needed after construction.
    BF_set_key(&key_, static_cast<int>(key_bytes), key);
  }
  void Encrypt(const uint8_t* in, uint8_t* out, std::size_t bytes) override {
    // Each call handles exactly 8 bytes, so a length that is not a multiple of 8 would run past
    // both buffers on the last step.
    for (std::size_t i = 0; i < bytes; i += 8) BF_ecb_encrypt(in + i, out + i, &key_, BF_ENCRYPT);
  }
  void Decrypt(const uint8_t* in, uint8_t* out, std::size_t bytes) override {
    for (std::size_t i = 0; i < bytes; i += 8) BF_ecb_encrypt(in + i, out + i, &key_, BF_DECRYPT);
  }

 private:
  BF_KEY key_;
};
#endif

#if ZAV_BENCH_HAVE_GCRYPT
class Gcrypt : public LibraryCipher {
 public:
  Gcrypt(const uint8_t* key, std::size_t key_bytes) {
    // The library's set-up is global to the process, so only the first adapter performs it. The
    // version check must come first, and secure memory has to be turned off before initialization
    // is declared finished.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    gcry_cipher_open(&handle_, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0);
    gcry_cipher_setkey(handle_, key, key_bytes);
  }
  // The handle belongs to this object; the base's virtual destructor brings deletion through a
  // LibraryCipher pointer here.
  ~Gcrypt() override { gcry_cipher_close(handle_); }
  void Encrypt(const uint8_t* in, uint8_t* out, std::size_t bytes) override {
    // Output comes before input, each with its own size, the reverse of this interface's order.
    gcry_cipher_encrypt(handle_, out, bytes, in, bytes);
  }
  void Decrypt(const uint8_t* in, uint8_t* out, std::size_t bytes) override {
    gcry_cipher_decrypt(handle_, out, bytes, in, bytes);
  }

 private:
  gcry_cipher_hd_t handle_ = nullptr;
};
#endif

#if ZAV_BENCH_HAVE_NETTLE
class Nettle : public LibraryCipher {
 public:
  Nettle(const uint8_t* key, std::size_t key_bytes) { blowfish_set_key(&ctx_, key_bytes, key); }
  void Encrypt(const uint8_t* in, uint8_t* out, std::size_t bytes) override {
    // The length comes first, then destination and source; it must be a multiple of the 8-byte
    // block.
    blowfish_encrypt(&ctx_, bytes, out, in);
  }
  void Decrypt(const uint8_t* in, uint8_t* out, std::size_t bytes) override {
    blowfish_decrypt(&ctx_, bytes, out, in);
  }

 private:
  blowfish_ctx ctx_;
};
#endif

#if ZAV_BENCH_HAVE_BOTAN
class Botan2 : public LibraryCipher {
 public:
  // Throws if the library was built without Blowfish, so cipher_ is not null once construction
  // succeeds.
  Botan2(const uint8_t* key, std::size_t key_bytes)
      : cipher_(Botan::BlockCipher::create_or_throw("Blowfish")) {
    cipher_->set_key(key, key_bytes);
  }
  void Encrypt(const uint8_t* in, uint8_t* out, std::size_t bytes) override {
    // encrypt_n counts blocks rather than bytes: 80 bytes are passed as 10.
    cipher_->encrypt_n(in, out, bytes / 8);
  }
  void Decrypt(const uint8_t* in, uint8_t* out, std::size_t bytes) override {
    cipher_->decrypt_n(in, out, bytes / 8);
  }

 private:
  std::unique_ptr<Botan::BlockCipher> cipher_;
};
#endif

#if ZAV_BENCH_HAVE_CRYPTOPP
class CryptoPp : public LibraryCipher {
 public:
  // A mode object works in one direction only, so the key is set up twice. ECB takes no IV and
  // carries nothing from one call to the next, so both objects can be reused for buffer after
  // buffer.
  CryptoPp(const uint8_t* key, std::size_t key_bytes)
      : encryption_(key, key_bytes), decryption_(key, key_bytes) {}
  void Encrypt(const uint8_t* in, uint8_t* out, std::size_t bytes) override {
    encryption_.ProcessData(out, in, bytes);
  }
  void Decrypt(const uint8_t* in, uint8_t* out, std::size_t bytes) override {
    decryption_.ProcessData(out, in, bytes);
  }

 private:
  CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Encryption encryption_;
  CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Decryption decryption_;
};
#endif

// Gives each adapter's constructor the signature of Library::make, since a constructor's own
// address cannot be taken.
template <typename T>
std::unique_ptr<LibraryCipher> Make(const uint8_t* key, std::size_t key_bytes) {
  return std::make_unique<T>(key, key_bytes);
}

}  // namespace

// The names serve as more than labels: zav_bench.cpp builds its rate keys from them, such as
// "openssl/encrypt", and looks them up again to find the fastest library.
std::vector<Library> AvailableLibraries() {
  std::vector<Library> libraries;
#if ZAV_BENCH_HAVE_OPENSSL
  libraries.push_back({"openssl", Make<OpenSsl>});
#endif
#if ZAV_BENCH_HAVE_CRYPTOPP
  libraries.push_back({"cryptopp", Make<CryptoPp>});
#endif
#if ZAV_BENCH_HAVE_NETTLE
  libraries.push_back({"nettle", Make<Nettle>});
#endif
#if ZAV_BENCH_HAVE_GCRYPT
  libraries.push_back({"gcrypt", Make<Gcrypt>});
#endif
#if ZAV_BENCH_HAVE_BOTAN
  libraries.push_back({"botan2", Make<Botan2>});
#endif
  return libraries;
}

// The complement of AvailableLibraries: each test is the negation of the one there, so a new
// library needs an entry in both. A macro that is not defined counts as 0 in #if and so lists its
// library here.
std::vector<const char*> MissingLibraries() {
  std::vector<const char*> missing;
#if !ZAV_BENCH_HAVE_OPENSSL
  missing.push_back("openssl");
#endif
#if !ZAV_BENCH_HAVE_CRYPTOPP
  missing.push_back("cryptopp");
#endif
#if !ZAV_BENCH_HAVE_NETTLE
  missing.push_back("nettle");
#endif
#if !ZAV_BENCH_HAVE_GCRYPT
  missing.push_back("gcrypt");
#endif
#if !ZAV_BENCH_HAVE_BOTAN
  missing.push_back("botan2");
#endif
  return missing;
}

}  // namespace zav::bench
