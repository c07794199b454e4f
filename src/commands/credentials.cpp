/*
 * Stores, finds and removes passwords in the platform keychain on behalf of the page. Each command
 * builds an Item from its arguments and passes it to the keychain on the blocking pool, where an
 * exception becomes the rejection text.
 */
#include "commands/credentials.hpp"

#include "commands/command.hpp"
#include "platform/keychain.hpp"

namespace plenx::credentials {
namespace {

using platform::keychain::Item;

// Used by store and get, where a missing server or username rejects the call before the keychain
// is asked.
Item owned_item(ArgReader& a, std::string key) {
    std::string server = a.required("server");
    return Item{service, std::move(key), std::move(server), a.required("username")};
}

} // namespace

void store_credential_command(Services& services, platform::InvokeRequest& request) {
    run_blocking_command(
        services, request,
        [](ArgReader& a) {
            std::string key = a.required("key");
            std::string value = a.required("value");
            return std::pair{owned_item(a, std::move(key)), std::move(value)};
        },
        [](const std::pair<Item, std::string>& args) -> nlohmann::json {
            try {
                platform::keychain::store(args.first, args.second);
            } catch (const std::exception&) {
                // The removal has a try block of its own so that its failure cannot replace the
                // exception being handled.
                try {
                    platform::keychain::remove(args.first);
                } catch (const std::exception&) {
                    // A keychain that refused the store may refuse this too; the store's
                    // failure is the one reported.
                }
                // With the inner handler finished, this rethrows the exception from store.
                throw;
            }
            return nullptr;
        });
}

void get_credential_command(Services& services, platform::InvokeRequest& request) {
    run_blocking_command(
        services, request, [](ArgReader& a) { return owned_item(a, a.required("key")); },
        [](const Item& item) -> nlohmann::json { return platform::keychain::find(item); });
}

void delete_credential_command(Services& services, platform::InvokeRequest& request) {
    run_blocking_command(
        services, request,
        [](ArgReader& a) {
            std::string key = a.required("key");
            // An absent argument stays an empty optional in the Item, which widens the removal
            // instead of rejecting the call.
            auto server = a.optional("server");
            return Item{service, std::move(key), std::move(server), a.optional("username")};
        },
        [](const Item& item) -> nlohmann::json {
            platform::keychain::remove(item);
            return nullptr;
        });
}

} // namespace plenx::credentials
