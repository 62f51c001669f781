/*
 * Rethrows the captured error and catches the most specific type first: a provider error gives its
 * user message, a cancellation a fixed text, and anything unknown a generic text.
 */
#include "ZephraChat/ChatErrorText.h"

#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Cancellation.h"

namespace zephra {

std::string describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& failure) {
        return failure.userMessage();
    } catch (const CancellationError&) {
        return "Cancelado.";
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "Erro desconhecido.";
    }
}

} // namespace zephra
