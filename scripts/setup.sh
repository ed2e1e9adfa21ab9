#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Kendrivel needs.
# Idempotent: it asks dpkg first and calls apt-get only for what is missing, and runs npm ci in
# ui/ only when the lock file is newer than the installed packages.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git clang-format
  # libraries
  libsqlite3-dev nlohmann-json3-dev libfmt-dev libspdlog-dev libboost1.81-dev
  libarchive-dev zlib1g-dev libssl-dev libcurl4-openssl-dev libbrotli-dev libsodium-dev
  # desktop host and web interface (Node.js comes with the machine; see ui/)
  libgtk-3-dev libwebkit2gtk-4.1-dev nodejs
  # the global hotkey (X11 key grab)
  libxcb1-dev libxkbcommon-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 util-linux
  # the certificates of the TLS test server
  openssl
  zip unzip 7zip zstd xz-utils bzip2 python3 fd-find plocate findutils
  # content search: the Recoll index, its PDF filter, and the writers of the document fixtures
  recollcmd poppler-utils python3-docx python3-odf
  # file operation tests: trash tools that read our trash, a case-insensitive volume
  trash-cli fusefat dosfstools
  # desktop peers of opening and revealing files: a private session bus and a stand-in file
  # manager service in Python
  dbus python3-dbus python3-gi shared-mime-info
  # previews: XML parts of office documents
  libxml2-dev
  # spreadsheet previews: the xls reader, and the writers and the reference export of the fixtures
  libfreexl-dev python3-openpyxl python3-xlwt libreoffice-calc-nogui
  # previews: the writer of the presentation fixtures (an OpenDocument deck turned into pptx)
  libreoffice-impress-nogui
  # previews: shell thumbnails through the freedesktop thumbnailers, bundles' property lists,
  # and the video that the thumbnail tests make
  libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin ffmpegthumbnailer evince libplist-dev ffmpeg
  # preview pane tests: writers of the PDF and workbook fixtures
  python3-reportlab python3-openpyxl
  # window and browser tests
  xvfb xauth xdotool x11-utils imagemagick chromium fonts-dejavu-core
  # the start script's window test reads the window's texts from its screenshots
  tesseract-ocr
  # drag-and-drop tests: the small GTK drag source and drop target windows of the tests (Python)
  gir1.2-gtk-3.0
  # cloud accounts: the Secret Service (libsecret, and gnome-keyring on a private session bus in
  # tests) and the official Dropbox SDK that checks the fake Dropbox server
  libsecret-1-dev gnome-keyring libsecret-tools dbus-x11 python3-dropbox
  # network storage: the WebDAV servers (Apache mod_dav, rclone) and the reference signer of S3
  apache2-bin apache2-utils rclone python3-botocore
)

# One question to dpkg for the whole list (one per package takes seconds).
declare -A installed=()
while read -r name status; do
  [ "$status" = installed ] && installed["$name"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# The web interface's packages, exactly as the committed lock file names them.
cd "$(dirname "$0")/.."
if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
  echo "setup: installing the web interface's packages"
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
else
  echo "setup: web interface packages present"
fi

# The S3 server of the S3 connector's tests (s3rver behind a signature-checking proxy).
if [ ! -f tests/network/s3_peer/node_modules/.package-lock.json ] || [ tests/network/s3_peer/package-lock.json -nt tests/network/s3_peer/node_modules/.package-lock.json ]; then
  echo "setup: installing the S3 test server"
  (cd tests/network/s3_peer && npm ci --no-audit --no-fund --loglevel=error)
else
  echo "setup: S3 test server present"
fi

# The official MCP client that the end-to-end tests of the --mcp bridge drive.
if [ ! -f tests/mcp/client/node_modules/.package-lock.json ] || [ tests/mcp/client/package-lock.json -nt tests/mcp/client/node_modules/.package-lock.json ]; then
  echo "setup: installing the MCP test client"
  (cd tests/mcp/client && npm ci --no-audit --no-fund --loglevel=error)
else
  echo "setup: MCP test client present"
fi

# The official Microsoft Graph client that checks the fake Graph service.
if [ ! -f tests/cloud/graph_sdk/node_modules/.package-lock.json ] || [ tests/cloud/graph_sdk/package-lock.json -nt tests/cloud/graph_sdk/node_modules/.package-lock.json ]; then
  echo "setup: installing the Microsoft Graph test client"
  (cd tests/cloud/graph_sdk && npm ci --no-audit --no-fund --loglevel=error)
else
  echo "setup: Microsoft Graph test client present"
fi

# The OAuth 2.0 authorisation server (oidc-provider) that the cloud sign-in tests start.
if [ ! -f tests/cloud/oauth_server/node_modules/.package-lock.json ] || [ tests/cloud/oauth_server/package-lock.json -nt tests/cloud/oauth_server/node_modules/.package-lock.json ]; then
  echo "setup: installing the OAuth test server"
  (cd tests/cloud/oauth_server && npm ci --no-audit --no-fund --loglevel=error)
else
  echo "setup: OAuth test server present"
fi
