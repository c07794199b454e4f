#include "commands/credentials.hpp"

#include "commands/command.hpp"
#include "platform/keychain.hpp"

namespace plenx::credentials {

void store_credential_command(Services& services, platform::InvokeRequest& request) {
    run_blocking_command(
        services, request,
        [](ArgReader& a) {
            auto key = a.required("key");
            return std::pair{key, a.required("value")};
        },
        [](const std::pair<std::string, std::string>& args) -> nlohmann::json {
            platform::keychain::store(service, args.first, args.second);
            return nullptr;
        });
}

void get_credential_command(Services& services, platform::InvokeRequest& request) {
    run_blocking_command(
        services, request, [](ArgReader& a) { return a.required("key"); },
        [](const std::string& key) -> nlohmann::json {
            return platform::keychain::find(service, key);
        });
}

void delete_credential_command(Services& services, platform::InvokeRequest& request) {
    run_blocking_command(
        services, request, [](ArgReader& a) { return a.required("key"); },
        [](const std::string& key) -> nlohmann::json {
            platform::keychain::remove(service, key);
            return nullptr;
        });
}

} // namespace plenx::credentials
