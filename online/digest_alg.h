// The program's digest interface: one algorithm, MD5 through OpenSSL's EVP interface, used by
// the crash reporter to name the build that crashed by the digest of the program file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

class digest_ctx {
public:
    virtual ~digest_ctx() = default;
    virtual void update(const void* data, std::size_t length) = 0;
    // Writes the digest of everything fed so far; computed on a copy, so the context goes on.
    virtual bool final(std::uint8_t* out) = 0;
    // Gives the context back (deletes it).
    virtual void release() = 0;
};

class digest_alg {
public:
    virtual ~digest_alg() = default;
    // One-shot digest; the base makes a context, feeds the data, finalises and releases it.
    // Asserts "x" when no context can be made.
    virtual bool process(const void* data, std::size_t length, std::uint8_t* out);
    // Byte-wise: below, equal to or above zero.
    virtual int compare(const std::uint8_t* a, const std::uint8_t* b) const;
    virtual void copy(std::uint8_t* to, const std::uint8_t* from) const;
    // A running digest, or null.
    virtual digest_ctx* make_context() = 0;

    virtual std::size_t digest_size() const = 0;
};

class digest_alg_md5_openssl final : public digest_alg {
public:
    digest_ctx* make_context() override;
    std::size_t digest_size() const override { return 16; }
};

// The one instance.
digest_alg& md5_digest();

} // namespace qv
