#pragma once

#include "commands/args.hpp"
#include "main/runtime.hpp"
#include "platform/invoke.hpp"

#include <exception>
#include <utility>

namespace plenx {

// Moves a call into a task: the task reads the arguments with `read` (a bad argument rejects the
// call before anything runs), then hands `work` the parsed arguments on the blocking pool and
// answers with what it returns or with the text of what it throws.
template <typename Read, typename Work>
void run_blocking_command(Services& services, platform::InvokeRequest& request, Read read,
                          Work work) {
    services.tasks.submit([&services, command = std::move(request.command),
                           args = std::move(request.args), resolver = std::move(request.resolver),
                           read, work]() mutable {
        using Parsed = decltype(read(std::declval<ArgReader&>()));
        std::optional<Parsed> parsed;
        try {
            ArgReader reader(command, args);
            parsed.emplace(read(reader));
        } catch (const std::exception& e) {
            resolver.reject(e.what());
            return;
        }
        services.blocking.submit(
            [resolver = std::move(resolver), parsed = std::move(*parsed), work]() mutable {
                try {
                    resolver.resolve(work(parsed));
                } catch (const std::exception& e) {
                    resolver.reject(e.what());
                }
            });
    });
}

} // namespace plenx
