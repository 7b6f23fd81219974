#include "engine/slots.hpp"

namespace tamrix::engine {

OnceCell<AppHandle>& app_handle_cell() {
  static OnceCell<AppHandle> cell;
  return cell;
}

}  // namespace tamrix::engine
