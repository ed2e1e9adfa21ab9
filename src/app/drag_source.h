// The drag facility of the desktop host: an operating-system drag of local files, offered as
// text/uri-list for copying only, started on the main thread from an invisible source widget.
// The caller's thread waits until the drag has ended.
#pragma once

#include "commands/native_drag.h"

namespace kendrivel::app {

class GtkDragFacility final : public commands::DragFacility {
 public:
  Status run_drag(const std::vector<std::string>& paths, const std::string& icon,
                  std::function<void(const commands::DragOutcome&)> on_finished) override;
};

}  // namespace kendrivel::app
