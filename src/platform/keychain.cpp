/*
 * Keeps, looks up and deletes secrets in the desktop's Secret Service through libsecret's blocking
 * calls. The public functions turn an Item into an attribute table with attributes_of and pass it
 * along with the one shared schema, so what store writes can be found again by find and remove.
 * GLib results are held in owning pointers, and a reported GError goes to fail, which frees it and
 * throws.
 */
#include "platform/keychain.hpp"

#include "common/error.hpp"

#include <libsecret/secret.h>
#include <memory>

namespace plenx::platform::keychain {
namespace {

// The null name ends the attribute list. The names before it have to cover those that
// attributes_of puts in, since libsecret checks a table against its schema.
const SecretSchema* schema() {
    // Matching ignores the schema name, so items are found by their attributes alone, the way
    // the macOS keychain finds generic passwords.
    static const SecretSchema generic = {"com.morvane-software.plenx.GenericPassword",
                                         SECRET_SCHEMA_DONT_MATCH_NAME,
                                         {
                                             {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

// The table points into `item`, which must outlive it.
Attributes attributes_of(const Item& item) {
    // Created without destroy functions, so the table frees neither keys nor values: the names are
    // literals and the values stay the property of the Item.
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    auto put = [&](const char* name, const std::string& value) {
        g_hash_table_insert(table.get(), const_cast<char*>(name), const_cast<char*>(value.c_str()));
    };
    put("service", item.service);
    put("account", item.account);
    // An absent server or user gets no entry at all, which is different from an entry with an
    // empty text.
    if (item.server) {
        put("server", *item.server);
    }
    if (item.user) {
        put("user", *item.user);
    }
    return table;
}

// Takes ownership of raw and frees it once the exception has been built from its text. Null is
// allowed and gives the general message.
[[noreturn]] void fail(GError* raw) {
    std::unique_ptr<GError, ErrorFree> error(raw);
    throw Error(error && error->message ? error->message : "the credential store failed");
}

} // namespace

void store(const Item& item, const std::string& secret) {
    GError* error = nullptr;
    std::string label = item.service + " (" + item.account + ")";
    if (item.user && item.server) {
        label += " for " + *item.user + " on " + *item.server;
    }
    // The secret goes as bytes with its length, so a password holding a NUL is kept whole.
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    Attributes attributes = attributes_of(item);
    gboolean ok =
        secret_password_storev_binary_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                           label.c_str(), value.get(), nullptr, &error);
    // A false result without an error counts as a failure too; fail then receives null.
    if (!ok || error != nullptr) {
        fail(error);
    }
}

std::string find(const Item& item) {
    GError* error = nullptr;
    Attributes attributes = attributes_of(item);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_password_lookupv_binary_sync(schema(), attributes.get(), nullptr, &error));
    // A lookup that finds nothing also returns null, so the error is looked at first to tell a
    // failure from a missing item.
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
        // For the five bytes "ab", NUL, "cd" the pieces are 0 to 2 and 3 to 5; start then becomes
        // 6 and the loop ends. An empty secret is checked once, as an empty piece.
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

void remove(const Item& item) {
    GError* error = nullptr;
    Attributes attributes = attributes_of(item);
    // The returned flag only tells whether something was removed, so it is ignored and error alone
    // decides.
    secret_password_clearv_sync(schema(), attributes.get(), nullptr, &error);
    if (error != nullptr) {
        fail(error);
    }
}

} // namespace plenx::platform::keychain
