#pragma once

#include <map>
#include <string>

namespace zephra {

// Environment variables by name.
using ProcessEnvironment = std::map<std::string, std::string>;

// This process's own environment; entries without a name are left out.
ProcessEnvironment currentEnvironment();

} // namespace zephra
