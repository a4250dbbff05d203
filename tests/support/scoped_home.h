#pragma once

// A temporary home folder with its own XDG data, config and runtime folders, set in the
// environment for the life of the object, so that code which looks for the user's folders
// finds these and never the real ones.

#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin::testing {

class ScopedHome {
  public:
    ScopedHome()
        : home_(dir_.str() + "/home"),
          dataHome_(dir_.str() + "/data"),
          configHome_(dir_.str() + "/config"),
          homeEnv_("HOME", home_),
          dataEnv_("XDG_DATA_HOME", dataHome_),
          configEnv_("XDG_CONFIG_HOME", configHome_),
          runtimeEnv_("XDG_RUNTIME_DIR", dir_.str() + "/runtime") {}

    const std::string& home() const { return home_; }
    const std::string& dataHome() const { return dataHome_; }
    const std::string& configHome() const { return configHome_; }
    std::string applicationFolder() const { return dataHome_ + "/Tolvin"; }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    std::string home_;
    std::string dataHome_;
    std::string configHome_;
    ScopedEnv homeEnv_;
    ScopedEnv dataEnv_;
    ScopedEnv configEnv_;
    ScopedEnv runtimeEnv_;
};

}  // namespace tolvin::testing
