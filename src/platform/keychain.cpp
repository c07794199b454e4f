#include "platform/keychain.hpp"

#include "common/error.hpp"

#include <libsecret/secret.h>
#include <memory>

namespace plenx::platform::keychain {
namespace {

const SecretSchema* schema() {
    // Matching ignores the schema name, so items are found by service and account alone, the way
    // the macOS keychain finds generic passwords.
    static const SecretSchema generic = {"com.morvane-software.plenx.GenericPassword",
                                         SECRET_SCHEMA_DONT_MATCH_NAME,
                                         {
                                             {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         },
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &generic;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

[[noreturn]] void fail(GError* raw) {
    std::unique_ptr<GError, ErrorFree> error(raw);
    throw Error(error && error->message ? error->message : "the credential store failed");
}

} // namespace

void store(const std::string& service, const std::string& account, const std::string& secret) {
    GError* error = nullptr;
    std::string label = service + " (" + account + ")";
    // The secret goes as bytes with its length, so a password holding a NUL is kept whole.
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    gboolean ok = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error, "service",
        service.c_str(), "account", account.c_str(), nullptr);
    if (!ok || error != nullptr) {
        fail(error);
    }
}

std::string find(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.c_str(),
                                           "account", account.c_str(), nullptr));
    if (error != nullptr) {
        fail(error);
    }
    if (!value) {
        return {};
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    std::string secret(data, length);
    // GLib's check refuses NUL bytes, which are valid UTF-8, so it sees the text piece by piece.
    for (size_t start = 0; start <= secret.size();) {
        size_t end = secret.find('\0', start);
        if (end == std::string::npos) {
            end = secret.size();
        }
        if (!g_utf8_validate_len(secret.data() + start, end - start, nullptr)) {
            throw Error("the stored secret is not valid UTF-8");
        }
        start = end + 1;
    }
    return secret;
}

void remove(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error != nullptr) {
        fail(error);
    }
}

} // namespace plenx::platform::keychain
