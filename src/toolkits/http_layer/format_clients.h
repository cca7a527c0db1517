// Ready-made clients for absolute URLs, one per response form: HTTP (raw data), JSON, XML,
// PLIST and Image. Each class owns one shared operation-based manager, made on first use
// and kept for the life of the program, and offers one helper per HTTP method:
//
//     HTTPLayer::JSON::get("http://127.0.0.1:8080/list.json", [](HTTPLayer::HTTPResult r) { ... });
//
// Making a class's manager is not locked: first uses of one class belong on one thread.
#pragma once

#include <memory>
#include <string_view>

#include "http_layer/managers.h"
#include "http_layer/operation.h"

namespace HTTPLayer {

template <typename Self>
class FormatClient {
public:
    // The class's manager: no base URL, configured by Self::configure_manager.
    static std::shared_ptr<OperationManager> operation_manager() {
        auto& manager = storage();
        if (!manager) {
            auto made = OperationManager::create(nullptr);
            Self::configure_manager(*made);
            manager = made;
        }
        return manager;
    }

    // Without parameters none are passed (nil). Each answers the queued operation.
    static RequestOperationPtr get(std::string_view url, ResultCallback cb) { return issue("get", url, {}, cb); }
    static RequestOperationPtr get(std::string_view url, const platform::Value& p, ResultCallback cb) {
        return issue("get", url, p, cb);
    }
    static RequestOperationPtr post(std::string_view url, ResultCallback cb) { return issue("post", url, {}, cb); }
    static RequestOperationPtr post(std::string_view url, const platform::Value& p, ResultCallback cb) {
        return issue("post", url, p, cb);
    }
    static RequestOperationPtr put(std::string_view url, ResultCallback cb) { return issue("put", url, {}, cb); }
    static RequestOperationPtr put(std::string_view url, const platform::Value& p, ResultCallback cb) {
        return issue("put", url, p, cb);
    }
    static RequestOperationPtr delete_(std::string_view url, ResultCallback cb) { return issue("delete", url, {}, cb); }
    static RequestOperationPtr delete_(std::string_view url, const platform::Value& p, ResultCallback cb) {
        return issue("delete", url, p, cb);
    }
    static RequestOperationPtr patch(std::string_view url, ResultCallback cb) { return issue("patch", url, {}, cb); }
    static RequestOperationPtr patch(std::string_view url, const platform::Value& p, ResultCallback cb) {
        return issue("patch", url, p, cb);
    }
    static RequestOperationPtr head(std::string_view url, ResultCallback cb) { return issue("head", url, {}, cb); }
    static RequestOperationPtr head(std::string_view url, const platform::Value& p, ResultCallback cb) {
        return issue("head", url, p, cb);
    }

private:
    static std::shared_ptr<OperationManager>& storage() {
        static auto* manager = new std::shared_ptr<OperationManager>;
        return *manager;
    }
    static RequestOperationPtr issue(std::string_view method, std::string_view url, const platform::Value& parameters,
                                     ResultCallback callback) {
        return operation_manager()->create_operation(method, url, parameters, std::move(callback));
    }
};

// Form requests, replies as raw data.
class HTTP : public FormatClient<HTTP> {
public:
    static void configure_manager(OperationManager& manager);
};

// JSON both ways; replies decode into mutable containers.
class JSON : public FormatClient<JSON> {
public:
    static void configure_manager(OperationManager& manager);
};

// Form requests, replies as an XMLParser.
class XML : public FormatClient<XML> {
public:
    static void configure_manager(OperationManager& manager);
};

// Property lists both ways.
class PLIST : public FormatClient<PLIST> {
public:
    static void configure_manager(OperationManager& manager);
};

// Form requests, image replies as raw data.
class Image : public FormatClient<Image> {
public:
    static void configure_manager(OperationManager& manager);
};

}  // namespace HTTPLayer
