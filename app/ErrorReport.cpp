/*
 * Turns an exception into the text for the error box by rethrowing it and matching its type.
 */
#include "app/ErrorReport.h"

#include "app/dialogs/Dialogs.h"
#include "engine/table/Errors.h"

namespace torvek::app {

QString exceptionMessage(std::exception_ptr e, bool* silent) {
    if (silent) *silent = false;
    try {
        // Needs a non-null pointer. Handlers are tried in order, so EAbort stands before the
        // broader types.
        std::rethrow_exception(e);
    } catch (const EAbort&) {
        if (silent) *silent = true;
        return QString();
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void showException(Dialogs& dialogs, QWidget* parent, std::exception_ptr e) {
    bool silent = false;
    const QString msg = exceptionMessage(e, &silent);
    if (!silent) dialogs.error(parent, msg);
}

}  // namespace torvek::app
