#include "ZephraCodeKit/Agent/AutoRequest.h"

namespace zephra {

const TaskLocal<std::string> AutoRequest::user;

} // namespace zephra
