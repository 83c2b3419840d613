# Two Syncthing instances on this machine sharing one folder, as two tills would: loopback
# addresses only, their own homes and ports, no global or local discovery, relays, NAT or
# usage reporting, short rescan and watch delays. Sourced by the two-till test and the
# benchmark of a search over a folder Syncthing fills.
#
#   st_setup WORK FOLDER_A FOLDER_B   homes in WORK/A and WORK/B; the folders exist
#   st_start A|B, st_stop A|B, st_stop_all, st_connected A|B, st_log A|B

declare -A st_device_id=() st_port=() st_folder=() st_pid=()
st_work=""

# A loopback port nobody listens on.
st_free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
}

st_log() { echo "$st_work/$1/syncthing.log"; }

st_write_config() {
    local till=$1
    cat >"$st_work/$till/syncthing/config.xml" <<XML
<configuration version="36">
    <folder id="tavolund-templates" label="POS/FINGER" path="${st_folder[$till]}" type="sendreceive"
            rescanIntervalS="2" fsWatcherEnabled="true" fsWatcherDelayS="1" ignorePerms="false">
        <filesystemType>basic</filesystemType>
        <device id="${st_device_id[A]}"></device>
        <device id="${st_device_id[B]}"></device>
        <minDiskFree unit="%">0</minDiskFree>
        <markerName>.stfolder</markerName>
        <maxConflicts>10</maxConflicts>
    </folder>
    <device id="${st_device_id[A]}" name="till-A" compression="metadata">
        <address>tcp://127.0.0.1:${st_port[A]}</address>
    </device>
    <device id="${st_device_id[B]}" name="till-B" compression="metadata">
        <address>tcp://127.0.0.1:${st_port[B]}</address>
    </device>
    <gui enabled="false" tls="false"><address>127.0.0.1:0</address></gui>
    <options>
        <listenAddress>tcp://127.0.0.1:${st_port[$till]}</listenAddress>
        <globalAnnounceEnabled>false</globalAnnounceEnabled>
        <localAnnounceEnabled>false</localAnnounceEnabled>
        <relaysEnabled>false</relaysEnabled>
        <natEnabled>false</natEnabled>
        <urAccepted>-1</urAccepted>
        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>
        <crashReportingEnabled>false</crashReportingEnabled>
        <startBrowser>false</startBrowser>
        <reconnectionIntervalS>1</reconnectionIntervalS>
        <minHomeDiskFree unit="%">0</minHomeDiskFree>
    </options>
</configuration>
XML
}

st_setup() {
    st_work=$1
    st_folder[A]=$2
    st_folder[B]=$3
    export STNOUPGRADE=1 STNORESTART=1
    local till
    for till in A B; do
        mkdir -p "$st_work/$till/syncthing" "${st_folder[$till]}/.stfolder"
        # Tavolund's temporary files are a save in progress, or one a kill interrupted.
        printf '// Tavolund: saves in progress\n*.tmp\n' >"${st_folder[$till]}/.stignore"
        st_device_id[$till]=$(syncthing generate --home="$st_work/$till/syncthing" \
            --no-default-folder 2>&1 | sed -n 's/.*Device ID: *\([A-Z0-9-]*\).*/\1/p')
        [ -n "${st_device_id[$till]}" ] || return 1
        st_port[$till]=$(st_free_port)
    done
    for till in A B; do st_write_config "$till"; done
}

st_start() {
    syncthing serve --home="$st_work/$1/syncthing" --no-browser --no-restart --no-upgrade \
        --logflags=2 >>"$(st_log "$1")" 2>&1 &
    st_pid[$1]=$!
}

st_stop() {
    [ -n "${st_pid[$1]:-}" ] || return 0
    kill "${st_pid[$1]}" 2>/dev/null || true
    wait "${st_pid[$1]}" 2>/dev/null || true
    unset "st_pid[$1]"
}

st_stop_all() {
    local till
    for till in "${!st_pid[@]}"; do st_stop "$till"; done
}

# Whether the instance has connected to the other; false at once when it stopped.
st_connected() {
    kill -0 "${st_pid[$1]}" 2>/dev/null || return 2
    grep -q "Established secure connection" "$(st_log "$1")" 2>/dev/null
}
