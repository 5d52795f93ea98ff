#!/usr/bin/env bash
# Fails on any formatting deviation from .clang-format in the C++ sources and on any
# ESLint finding (React and hooks rules included) in the page.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- 'src/*' 'tests/*' 'tools/*' 'bench/*' |
  grep -zE '\.(c|cc|cpp|h|hpp)$' | xargs -0 clang-format --dry-run --Werror
(cd ui && npm run --silent lint)
echo "lint: clean"
