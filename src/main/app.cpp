#include "main/app.hpp"

#include "commands/cache.hpp"
#include "commands/files.hpp"
#include "commands/fs_util.hpp"
#include "common/error.hpp"
#include "main/app_context.hpp"
#include "main/dispatcher.hpp"
#include "main/log.hpp"
#include "resources/resource_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace plenx {
namespace {

struct ContextJob {
    std::optional<platform::AppConfig> config;
};

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
platform::AppConfig build_context_on_own_thread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    ContextJob job;
    pthread_t thread;
    int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* job = static_cast<ContextJob*>(data);
            try {
                job->config = build_app_context();
            } catch (...) {
                job->config.reset();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    if (!job.config) {
        std::fprintf(stderr, "the generated Sorvi `Context` panicked during creation\n");
        std::exit(101);
    }
    return std::move(*job.config);
}

// Writes that were killed half-way leave their temporary files behind. A writer still at work,
// of this run or of another instance, holds its file locked and keeps it.
void remove_abandoned_files(Services& services) {
    services.blocking.submit([] {
        remove_abandoned_temporaries(cache::cache_folder());
        try {
            remove_abandoned_temporaries(files::view_files_folder());
        } catch (const std::exception&) {
            // No private folder: then there is nothing of ours to tidy either.
        }
    });
}

} // namespace

void configure_builder(platform::Builder& builder, Services& services,
                       std::shared_ptr<const platform::AssetSource> assets) {
    builder.plugin(platform::opener_plugin());
    builder.invoke_handler([&services](platform::InvokeRequest& request) {
        return invoke_handler(services, request);
    });
    builder.setup(setup_app);
    builder.assets(std::move(assets));
}

std::optional<std::string> setup_app(platform::AppHandle& app) {
    try {
        // Black: the first colour of index.html and of the sign-in view.
        app.create_window(
            platform::WindowConfig{"main", "index.html", "plenx", 1400, 900, "#000000"});
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    log::write_log("SYSTEM", "Window created with default asset protocol");
    return std::nullopt;
}

void run_app() {
    log::write_log("SYSTEM", "plenx Desktop starting");
    platform::Builder builder;
    // The pools and the HTTP client live as long as the process.
    static Runtime runtime;
    remove_abandoned_files(runtime.services());
    configure_builder(builder, runtime.services(), std::make_shared<resources::EmbeddedAssets>());
    platform::AppConfig config = build_context_on_own_thread();
    std::optional<platform::App> app;
    try {
        app.emplace(builder.build(std::move(config)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running plenx desktop: %s\n", e.what());
        std::exit(101);
    }
    int status = app->run();
    app.reset();
    std::exit(status);
}

} // namespace plenx
