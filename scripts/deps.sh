# Debian packages the project needs; sourced by scripts/test and scripts/run.
SORVIK_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-svg-dev qt6-serialport-dev libqt6svg6 qcoro-qt6-dev
    # libetpan-dev depends on libcurl4-gnutls-dev, which conflicts with libcurl4-openssl-dev: listing the
    # OpenSSL flavour would make every run remove libetpan-dev again
    libbenchmark-dev libcurl4-gnutls-dev libetpan-dev libssl-dev libcpp-httplib-dev libgmime-3.0-dev qtkeychain-qt6-dev
    # DKIM alignment: libpsl and the newer list of the publicsuffix package
    libpsl-dev publicsuffix
    dovecot-imapd python3-aiosmtpd openssl
    libxcb1-dev xvfb xauth imagemagick fonts-dejavu-core fonts-liberation trayer xdotool
    desktop-file-utils appstream dpkg-dev file
    # sorvikd: sd_notify, and systemd-analyze for checking its units (no systemd runs in CI)
    libsystemd-dev systemd
    # the MQTT link: libmosquitto, and the broker and its clients for the tests
    libmosquitto-dev mosquitto mosquitto-clients
    # the sun's rise and set for sun-relative switching times
    libnova-dev
)
# What scripts/test needs beyond that: the sanitizer and fuzzing compiler, the format check and the
# web page's browser test (Debian's chromium, its driver and selenium for python3).
SORVIK_CHECK_PACKAGES=(clang libclang-rt-14-dev clang-format chromium chromium-driver python3-selenium)

# Installs what is missing of SORVIK_PACKAGES and of any packages named as arguments.
sorvik_install_missing() {
    local missing=()
    for p in "${SORVIK_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}
