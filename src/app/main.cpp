// Process entry of Kendrivel: the MCP bridge when "--mcp" is among the arguments, else the
// application.
#include "app/desktop_app.h"
#include "runtime/process_entry.h"

int main(int argc, char** argv) {
  if (kendrivel::runtime::has_mcp_switch(argc, argv)) return kendrivel::runtime::run_mcp_proxy();
  return kendrivel::app::run();
}
