// Read by the area-include check's test, never compiled.
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraCodeKit/Settings/HostPath.h"
#include "ZephraModelKit/JSONValue.h"
#include <string>
  #  include <ZephraCodeKit/Tools/ReadTool.h>
