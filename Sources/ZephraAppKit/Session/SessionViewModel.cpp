#include "ZephraAppKit/Session/SessionViewModel.h"

#include "ZephraAppKit/Session/AgentDriver.h"
#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/TranscriptRows.h"
#include "ZephraAppKit/Terminal/TerminalWaking.h"

namespace zephra {

struct SessionViewModel::Bridge { };
struct SessionViewModel::Turn { };

SessionViewModel::SessionViewModel(std::shared_ptr<AgentDriver> driver, std::shared_ptr<ApprovalBroker> approvals,
    std::shared_ptr<TerminalWaking> terminal, QObject* parent)
    : SessionViewModel(std::move(driver), std::move(approvals), std::move(terminal), Options(), parent)
{
}

SessionViewModel::SessionViewModel(std::shared_ptr<AgentDriver> driver, std::shared_ptr<ApprovalBroker> approvals,
    std::shared_ptr<TerminalWaking> terminal, Options options, QObject* parent)
    : InspectedSession(parent)
    , m_options(std::move(options))
    , m_driver(std::move(driver))
    , m_broker(std::move(approvals))
    , m_terminal(std::move(terminal))
    , m_rows(new TranscriptRows(this))
    , m_turnStartedAt(m_options.now())
{
}

SessionViewModel::~SessionViewModel() = default;

QObject* SessionViewModel::rowsObject() const { return m_rows; }
QString SessionViewModel::errorMessageText() const { return QString::fromStdString(m_errorMessage.value_or("")); }
QString SessionViewModel::modelNameText() const { return QString::fromStdString(m_modelName); }

} // namespace zephra
