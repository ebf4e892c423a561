// The scenarios of the walk, one per program (and variant). Each queues the steps of a user
// session on the walker; the last steps close the program through its own close path.
#pragma once

#include <QString>

namespace walk {

class Walker;

// Options of a run, from the environment of the program (see scripts/walk.sh).
struct RunOptions {
  QString variant;  // WALK_VARIANT: a scenario's variant ("" for the default one)
};

using Scenario = void (*)(Walker&, const RunOptions&);

void TransducerScenario(Walker& walker, const RunOptions& options);
void ReviewScenario(Walker& walker, const RunOptions& options);
void ConfiguratorScenario(Walker& walker, const RunOptions& options);
void BramwellScenario(Walker& walker, const RunOptions& options);
void QuillonScenario(Walker& walker, const RunOptions& options);
void TamsinScenario(Walker& walker, const RunOptions& options);
void InitiatorScenario(Walker& walker, const RunOptions& options);
void FenweyScenario(Walker& walker, const RunOptions& options);
void HemlixScenario(Walker& walker, const RunOptions& options);

}  // namespace walk
