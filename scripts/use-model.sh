#!/usr/bin/env bash
# Chooses the model the desktop app starts its sessions with, until its
# settings window exists: the provider and model go into the app's
# preferences, an API key into the desktop keyring (never into a file).
# Run it while the app is closed.
#
#   scripts/use-model.sh anthropic MODEL            key from $ANTHROPIC_API_KEY, else asked
#   scripts/use-model.sh openrouter MODEL           key from $OPENROUTER_API_KEY, else asked
#   scripts/use-model.sh openai-compatible MODEL URL   a local server, e.g. http://127.0.0.1:11434/v1
set -euo pipefail
usage() { sed -n '7,9p' "$0" | sed 's/^#  //' >&2; exit 2; }
[ $# -ge 2 ] || usage
provider="$1" model="$2" url="${3:-}"
case "$provider" in
  anthropic) variable=ANTHROPIC_API_KEY label="Anthropic" ;;
  openrouter) variable=OPENROUTER_API_KEY label="OpenRouter" ;;
  openai-compatible) [ -n "$url" ] || usage; variable="" ;;
  *) usage ;;
esac

if [ -n "$variable" ]; then
  key="${!variable:-}"
  if [ -z "$key" ]; then
    read -r -s -p "Chave de API ($label): " key
    echo >&2
  fi
  [ -n "$key" ] || { echo "use-model: no key given" >&2; exit 1; }
  command -v secret-tool >/dev/null || { echo "use-model: secret-tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  printf '%s' "$key" | secret-tool store --label "$label" service "${ZEPHRA_BUNDLE_ID:-app.zephra.mac}" \
    account "api-key.$provider"
fi

data="${XDG_DATA_HOME:-$HOME/.local/share}"
case "$data" in /*) ;; *) data="$HOME/.local/share" ;; esac
"$(dirname "$0")/provider-preferences.py" "$data/Zephra Code/preferences.json" "$provider" "$model" --base-url "$url"
echo "O app vai usar $provider / $model."
