# Sourced by the scripts that start Kendrivel: where a build folder keeps the executable.
#   kendrivel_executable [build dir]   (default: build/default)
kendrivel_executable() { printf '%s/src/app/kendrivel\n' "${1:-build/default}"; }
