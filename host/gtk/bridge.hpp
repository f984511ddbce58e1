// Wires the page's CommandBridge to the command set: the injected script, the message handler
// with replies, and the worker on which waiting commands run.
#pragma once

#include <webkit2/webkit2.h>

#include "command_set.hpp"
#include "work_queue.hpp"

namespace vocanto::gtk {

// Runs work on GLib's worker threads, or the learner's data on a thread of its own, and delivers
// the reply on the UI thread.
class WorkerExecutor final : public Executor {
 public:
  void run_blocking(std::function<CommandResult()> work, Reply reply) override;
  void run_in_learner_queue(std::function<CommandResult()> work, Reply reply) override;

 private:
  WorkQueue learner_queue_{1, WorkQueue::AtEnd::finish};
};

// Answers a request for the bridge's path of the private scheme: a command posted with its document
// as the body, or a document read asked for with GET whose document comes back as the body. The
// command set and executor must outlive the web context.
void answer_posted_request(WebKitURISchemeRequest* request, const CommandSet& commands, Executor& executor);

// Injects the bridge client (the page's own file, client_source) with this host's settings. The
// command set and executor must outlive the content manager.
void install_bridge(WebKitUserContentManager* content, const CommandSet& commands, Executor& executor,
                    std::string_view client_source, std::string_view window_label);

}  // namespace vocanto::gtk
