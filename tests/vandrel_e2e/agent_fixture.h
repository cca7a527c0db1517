// A throw-away installation for running the built agent against the local stand-ins: its own
// support folder (TESSALY_ROOT), a test PKI, a dashboard stand-in and a GSX stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "standin_harness.h"
#include "support/scratch_folder.h"

namespace e2e {

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates a company through the store, with the test client certificate and key, and the
    // given subdomain entries ({name: {key: value}}); answers its Sold-To number.
    std::string add_company(const std::string& sold_to, const std::string& apple_id,
                            const nlohmann::json& subdomains, const nlohmann::json& extra = nlohmann::json::object());
    // A subdomain entry that reaches the dashboard stand-in as the dashboard `name`.
    nlohmann::json entry(const std::string& name, const std::string& api_key, bool disabled = false) const;

    // Runs the built agent with these arguments (after the program path); `env` changes its
    // environment further, as for standin::run_program.
    standin::ProgramResult run_agent(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& env = {});
    // Runs the agent as run_agent does, under a limit on the size of the files it writes, which
    // it inherits (RLIMIT_FSIZE): a limit smaller than any record makes every save fail.
    standin::ProgramResult run_agent_with_file_size_limit(const std::vector<std::string>& arguments,
                                                          std::uint64_t bytes);
    // The same in the background, its standard error going to a file of the test folder.
    std::unique_ptr<standin::BackgroundProgram> start_agent(const std::vector<std::string>& arguments,
                                                            const std::vector<std::string>& env = {});

    platform::Value record(const std::string& sold_to) const;
    platform::Value settings(const std::string& sold_to, const std::string& subdomain) const;
    std::string company_folder(const std::string& sold_to) const;
    std::string support_folder() const;
    static std::string agent_path();
    // The environment every agent run of the test gets, `env` applied after it.
    std::vector<std::string> agent_env(const std::vector<std::string>& env) const;

    std::optional<testsupport::ScratchFolder> tmp_;
    std::optional<standin::TestPki> pki_;
    std::unique_ptr<standin::DashboardStandin> dashboard_;
    std::unique_ptr<standin::GsxStandin> gsx_;
    std::string root_;
};

// Every request the GSX stand-in received for one operation ("Authenticate", "WarrantyStatus").
std::vector<nlohmann::json> operations(const std::vector<nlohmann::json>& requests, const std::string& name);

// Every request the dashboard stand-in received with one method ("GET", "POST").
std::vector<nlohmann::json> with_method(const std::vector<nlohmann::json>& requests, const std::string& method);

// Lines of the agent's output (its console log goes to standard error) that contain `part`.
std::vector<std::string> lines_with(const std::string& output, const std::string& part);

}  // namespace e2e
