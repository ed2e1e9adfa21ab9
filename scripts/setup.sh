#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Kendrivel needs.
# Idempotent: it asks dpkg first and calls apt-get only for what is missing, and runs npm ci in a
# folder only when its lock file is newer than the installed packages.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git clang-format mold
  # libraries
  libsqlite3-dev nlohmann-json3-dev libfmt-dev libspdlog-dev libboost1.81-dev
  libarchive-dev zlib1g-dev libssl-dev libcurl4-openssl-dev libbrotli-dev libsodium-dev
  # desktop host and web interface (Node.js comes with the machine; see ui/)
  libgtk-3-dev libwebkit2gtk-4.1-dev nodejs
  # the application's pictures, rendered from their SVG sources when it is built
  librsvg2-bin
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
  # desktop entries of the menu and of start at login, checked by their reference validator
  desktop-file-utils libglib2.0-bin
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
  # updates: the reference signer of the test's releases
  minisign
  # the compiler that checks the lock annotations, and libFuzzer with the sanitizers for the
  # fuzz targets of the parsers
  clang-19 libclang-rt-19-dev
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

cd "$(dirname "$0")/.."

# The npm packages of the web interface and of the test peers, exactly as each committed lock file
# names them: a folder, then what it holds.
npm_folders=(
  ui "the web interface's packages"
  tests/network/s3_peer "the S3 test server (s3rver behind a signature-checking proxy)"
  tests/mcp/client "the official MCP client, the MCP Inspector's CLI and the js-tiktoken tokenizer of the tests of the --mcp bridge"
  tests/mcp/conformance "the official MCP conformance suite, its Node 22 and its stdio-to-HTTP gateway"
  tests/cloud/graph_sdk "the official Microsoft Graph client that checks the fake Graph service"
  tests/cloud/oauth_server "the OAuth 2.0 authorisation server (oidc-provider) of the sign-in tests"
)
for ((i = 0; i < ${#npm_folders[@]}; i += 2)); do
  folder=${npm_folders[i]} purpose=${npm_folders[i + 1]}
  if [ ! -f "$folder/node_modules/.package-lock.json" ] ||
    [ "$folder/package-lock.json" -nt "$folder/node_modules/.package-lock.json" ]; then
    echo "setup: installing $purpose"
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  else
    echo "setup: $purpose present"
  fi
done
