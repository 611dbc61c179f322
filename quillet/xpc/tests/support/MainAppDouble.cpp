/*
 * Stands in for the main app on a connection to a service. It exports a fake notification object
 * whose process-arguments request is answered with the stored arguments. The answer is given at
 * once, or, when holdArguments is set, only as each answerArguments call completes the next
 * request. connect opens the connection on its own dispatch queue. send calls remote methods
 * through a proxy. Invalidation or interruption sets the ended_ flag. Both disconnect and the
 * destructor invalidate the connection.
 */
#include "quillet/xpc/tests/support/MainAppDouble.h"

#include "quillet/xpc/HelperAppNotificationExport.h"

namespace quillet::testing {

MainAppDouble::MainAppDouble(std::shared_ptr<platform::xpc::Connection> client,
                             std::vector<std::string> arguments, bool holdArguments)
    : arguments_(std::move(arguments)),
      callbacks_(std::make_shared<FakeHelperAppNotification>()),
      connection_(std::move(client)) {
  // When arguments are held, a test must call answerArguments for each request it wants answered.
  if (!holdArguments) callbacks_->processInfoArgumentsAnswer.answerWith(arguments_);
  connection_->setExportedObject(exportHelperAppNotification(callbacks_));
  // Captures the ended_ handle rather than this, so the handlers do not reach through the double
  // itself.
  auto ended = [flag = ended_] { flag->store(true); };
  connection_->setInvalidationHandler(ended);
  connection_->setInterruptionHandler(ended);
  // Resumed last, so the exported object and handlers are in place before any traffic or event
  // arrives.
  connection_->resume();
}

platform::Result<std::unique_ptr<MainAppDouble>> MainAppDouble::connect(
    std::string_view serviceName, std::vector<std::string> arguments) {
  auto connection = platform::xpc::Connection::connectToService(
      serviceName, platform::DispatchQueue::create("main-app-double"));
  if (!connection) return connection.error();
  return std::make_unique<MainAppDouble>(std::move(connection.value()), std::move(arguments));
}

MainAppDouble::~MainAppDouble() { connection_->invalidate(); }

bool MainAppDouble::answerArguments() {
  return callbacks_->processInfoArgumentsAnswer.completeNext(arguments_);
}

void MainAppDouble::initializationMainAppComplete() { send("initializationMainAppComplete"); }

void MainAppDouble::send(std::string_view method, platform::PropertyValue::Array arguments,
                         ReplyHandler reply) {
  auto proxy = connection_->remoteObjectProxyWithErrorHandler(nullptr);
  // An empty handler selects the form of call that expects no reply.
  if (reply) {
    proxy.call(method, platform::PropertyValue(std::move(arguments)), std::move(reply));
  } else {
    proxy.call(method, platform::PropertyValue(std::move(arguments)));
  }
}

void MainAppDouble::disconnect() { connection_->invalidate(); }

}  // namespace quillet::testing
