/*
 * Computes MD5 digests through OpenSSL behind the digest_alg and digest_ctx interfaces. process
 * runs one whole digest: it makes a context, feeds it, reads the result and releases it.
 */
#include "online/digest_alg.h"

#include <openssl/evp.h>

#include <cstring>

#include "platform/assert.h"

namespace qv {

namespace {

class digest_ctx_md5_openssl final : public digest_ctx {
public:
    explicit digest_ctx_md5_openssl(EVP_MD_CTX* c) : ctx(c) {}
    ~digest_ctx_md5_openssl() override { EVP_MD_CTX_free(ctx); }
    void update(const void* data, std::size_t length) override {
        EVP_DigestUpdate(ctx, data, length);
    }
    bool final(std::uint8_t* out) override {
        // Finishes a copy, since EVP_DigestFinal_ex ends the context it is given; ctx can thus
        // take more updates afterwards.
        EVP_MD_CTX* copy = EVP_MD_CTX_new();
        if (!copy)
            return false;
        unsigned size = 0;
        const bool ok = EVP_MD_CTX_copy_ex(copy, ctx) == 1 && EVP_DigestFinal_ex(copy, out, &size) == 1 &&
                        size == 16;
        EVP_MD_CTX_free(copy);
        return ok;
    }
    // Contexts come from new in make_context, so the pointer is dead after this call.
    void release() override { delete this; }

private:
    EVP_MD_CTX* ctx;
};

} // namespace

bool digest_alg::process(const void* data, std::size_t length, std::uint8_t* out) {
    digest_ctx* x = make_context();
    QV_ASSERT_AT(x, "x", "digest_alg::process");
    x->update(data, length);
    const bool ok = x->final(out);
    // Released whether or not final succeeded.
    x->release();
    return ok;
}

int digest_alg::compare(const std::uint8_t* a, const std::uint8_t* b) const {
    return std::memcmp(a, b, digest_size());
}

void digest_alg::copy(std::uint8_t* to, const std::uint8_t* from) const {
    std::memcpy(to, from, digest_size());
}

digest_ctx* digest_alg_md5_openssl::make_context() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx)
        return nullptr;
    if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return nullptr;
    }
    // The new object takes over ctx and frees it in its destructor; the failure path above has to
    // free it itself.
    return new digest_ctx_md5_openssl(ctx);
}

digest_alg& md5_digest() {
    // Built on the first call and shared by all callers.
    static digest_alg_md5_openssl the_md5;
    return the_md5;
}

} // namespace qv
