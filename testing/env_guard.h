// Test aid: environment variables a test sets or unsets, each back to what it was (its value,
// or unset) when the guard ends. Name every variable the test changes, also through the
// code under test, before the first change.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/runtime_state_fixture.h"

namespace zovtest {

class env_guard {
  public:
    env_guard() = default;
    env_guard(std::initializer_list<const char*> names) {
        for (const char* n : names) keep(n);
    }
    ~env_guard() {
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    env_guard(const env_guard&) = delete;
    env_guard& operator=(const env_guard&) = delete;

    // Sets name to value (null: unsets it); a name not named yet is kept first.
    void set(const char* name, const char* value) {
        keep(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

  private:
    void keep(const char* name) {
        for (const auto& k : kept_)
            if (k.first == name) return;
        const char* v = std::getenv(name);
        kept_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

}  // namespace zovtest
