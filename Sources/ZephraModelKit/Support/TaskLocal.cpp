#include "ZephraModelKit/Support/TaskLocal.h"

namespace zephra {

namespace {
thread_local std::shared_ptr<const TaskLocalContext::Bindings> t_bindings;
}

std::shared_ptr<const TaskLocalContext::Bindings> TaskLocalContext::current()
{
    return t_bindings;
}

TaskLocalContext::Scope::Scope(std::shared_ptr<const Bindings> bindings)
    : m_previous(std::exchange(t_bindings, std::move(bindings)))
{
}

TaskLocalContext::Scope::~Scope()
{
    t_bindings = std::move(m_previous);
}

} // namespace zephra
