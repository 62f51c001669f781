// Read by the area-include check's test, never compiled.
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraModelKit/Support/HostPath.h"
#include "ZephraModelKit/JSONValue.h"
#include <string>
  #  include <ZephraCodeKit/Tools/ReadTool.h>
