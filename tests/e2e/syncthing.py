"""Two Syncthing instances on loopback that keep one folder in step, for the
tests of a diary shared between machines.

Each instance has its own home (keys, config, database) under a throw-away
root, its GUI and REST API on 127.0.0.1 with an API key of the test's, and
its sync protocol listening only on tcp://127.0.0.1:<free port>. Everything
that would make Syncthing reach past this machine is switched off in its
config: global and local discovery, relays, NAT traversal (UPnP, NAT-PMP,
STUN), usage and crash reports, upgrades and their checks, and the browser.
Each device knows the other at its 127.0.0.1 address, written out, so no
address is ever looked up. loopback_problems() reads back, from each
instance's REST API and from the kernel's socket table, everything it
listens on and talks to, and names whatever is not on 127.0.0.1.

Instances run in their own process groups and are killed on stop(), whether
the test passed or not.
"""

import contextlib
import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import tempfile
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET
from pathlib import Path

from harness import stop_group, wait_until

SYNCTHING = "/usr/bin/syncthing"
FOLDER_ID = "ostrel-shared"
LOOPBACK = "127.0.0.1"
START_TIMEOUT = 60
CONNECT_TIMEOUT = 60
REST_TIMEOUT = 10
# Syncthing waits this long after a change its watcher saw before it scans:
# its shortest setting, so that a test sees a file carried over in seconds.
WATCH_DELAY_S = 1

# Options written into each instance's config.xml; each one keeps it on
# loopback, quiet and unchanging while a test runs.
OPTIONS = {
    "globalAnnounceEnabled": "false",
    "globalAnnounceServer": "",
    "localAnnounceEnabled": "false",
    "relaysEnabled": "false",
    "natEnabled": "false",
    # STUN finds an outside address for NAT traversal; 0 never starts it.
    "stunKeepaliveStartS": "0",
    "stunKeepaliveMinS": "0",
    "stunServer": "",
    "announceLANAddresses": "false",
    "urAccepted": "-1",
    "urSeen": "3",
    "urURL": "",
    "crashReportingEnabled": "false",
    "crashReportingURL": "",
    "autoUpgradeIntervalH": "0",
    "releasesURL": "",
    "startBrowser": "false",
    "restartOnWakeup": "false",
    # A peer that dropped is dialled again soon (5 s is its shortest) rather
    # than after a minute.
    "reconnectionIntervalS": "5",
}

ENVIRONMENT = {
    "STNOUPGRADE": "1",
    "STNORESTART": "1",
    "STNODEFAULTFOLDER": "1",
    # Runs it as one process: its monitor would start the real one in a
    # process group of its own, which a kill of the group would leave behind.
    "STMONITORED": "1",
}


def free_port():
    """A TCP port on loopback that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def is_loopback(address):
    """An address as Syncthing or ss writes it: host:port, [host]:port,
    scheme://host:port, or *:port for a socket open to every address."""
    host = re.sub(r"^[a-z0-9+]+://", "", address)
    host = host.rsplit(":", 1)[0].strip("[]")
    return host == LOOPBACK


class Instance:
    """One Syncthing with its own home, sharing one folder with its peers."""

    def __init__(self, root, name, folder):
        self.name = name
        self.home = root / f"syncthing-{name}"
        self.folder = Path(folder)
        self.gui_port = free_port()
        self.listen_port = free_port()
        self.api_key = secrets.token_urlsafe(24)
        self.process = None
        self.log_path = root / f"syncthing-{name}.log"
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(root / f"home-{name}"),
            "LANG": "C.UTF-8",
            **ENVIRONMENT,
        }
        Path(self.env["HOME"]).mkdir(exist_ok=True)
        self.device_id = self._generate()

    @property
    def listen_address(self):
        return f"tcp://{LOOPBACK}:{self.listen_port}"

    def _generate(self):
        out = subprocess.run(
            [SYNCTHING, "generate", f"--home={self.home}", "--no-default-folder",
             "--skip-port-probing"],
            env=self.env, capture_output=True, text=True, timeout=60, check=True)
        found = re.search(r"Device ID: ([A-Z0-9-]+)", out.stdout + out.stderr)
        if not found:
            raise RuntimeError(f"syncthing generate named no device: {out.stdout}{out.stderr}")
        return found.group(1)

    def configure(self, peers):
        """Rewrites config.xml: this device and its peers at their loopback
        addresses, one folder shared with them all, the options above."""
        path = self.home / "config.xml"
        tree = ET.parse(path)
        config = tree.getroot()
        for device in config.findall("device"):
            config.remove(device)
        for folder in config.findall("folder"):
            config.remove(folder)
        for index, member in enumerate([self, *peers]):
            config.insert(index, device_element(member))
        config.insert(len(peers) + 1, folder_element(self.folder, [self, *peers]))

        gui = config.find("gui")
        gui.set("enabled", "true")
        gui.set("tls", "false")
        gui.find("address").text = f"{LOOPBACK}:{self.gui_port}"
        gui.find("apikey").text = self.api_key

        options = config.find("options")
        for listen in options.findall("listenAddress"):
            options.remove(listen)
        ET.SubElement(options, "listenAddress").text = self.listen_address
        for key, value in OPTIONS.items():
            element = options.find(key)
            if element is None:
                element = ET.SubElement(options, key)
            element.text = value
        # The template for devices that might introduce themselves: none may,
        # and none is ever looked for.
        for address in config.findall("defaults/device/address"):
            address.text = ""
        tree.write(path)

    def start(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        (self.folder / ".stfolder").mkdir(exist_ok=True)
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [SYNCTHING, "serve", f"--home={self.home}", "--no-browser", "--no-restart",
                 "--no-upgrade", "--no-default-folder", "--skip-port-probing"],
                env=self.env, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)

    def stop(self):
        if self.process:
            stop_group(self.process)

    def log(self):
        with contextlib.suppress(OSError):
            return self.log_path.read_text(errors="replace")
        return ""

    # --- its REST API ------------------------------------------------------

    def rest(self, path, timeout=REST_TIMEOUT):
        request = urllib.request.Request(f"http://{LOOPBACK}:{self.gui_port}{path}",
                                         headers={"X-API-Key": self.api_key})
        # No proxy of the caller's may stand between the test and loopback.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=timeout) as answer:
            text = answer.read().decode()
        return json.loads(text) if text.strip() else None

    def answering(self):
        if self.process.poll() is not None:
            raise AssertionError(f"syncthing {self.name} ended: {self.log()[-2000:]}")
        try:
            return self.rest("/rest/system/ping") == {"ping": "pong"}
        except (OSError, urllib.error.URLError):
            return False

    def connected_to(self, peer):
        connections = self.rest("/rest/system/connections")["connections"]
        return connections.get(peer.device_id, {}).get("connected", False)

    def idle(self):
        status = self.rest(f"/rest/db/status?folder={FOLDER_ID}")
        return status["state"] == "idle" and status["needTotalItems"] == 0

    def folder_error(self):
        return self.rest(f"/rest/db/status?folder={FOLDER_ID}").get("error", "")

    # --- where it listens and talks ------------------------------------------

    def loopback_problems(self):
        """Every address this instance listens on or talks to that is not
        127.0.0.1, as it reports them and as the kernel's socket table shows
        them; also any discovery or relay it runs."""
        problems = []
        status = self.rest("/rest/system/status")
        # The addresses it would announce are not checked: with discovery off
        # they go nowhere, and the unspecified tcp://0.0.0.0:0 is always among them.
        listeners = status.get("connectionServiceStatus") or {}
        if not listeners:
            problems.append(f"{self.name} reports no listener")
        problems += [f"{self.name} listens on {listener}" for listener in listeners
                     if not is_loopback(listener)]
        if status.get("discoveryEnabled") or status.get("discoveryMethods"):
            problems.append(f"{self.name} runs discovery: {status.get('discoveryStatus')}")
        connections = self.rest("/rest/system/connections")["connections"]
        for device, connection in connections.items():
            address = connection.get("address") or ""
            if connection.get("connected") and not is_loopback(address):
                problems.append(f"{self.name} is connected to {device} at {address}")
            if connection.get("connected") and connection.get("type", "").startswith("relay"):
                problems.append(f"{self.name} reaches {device} through a relay")
        problems += [f"{self.name}: {p}" for p in socket_problems(self.process.pid)]
        return problems


def device_element(member):
    device = ET.Element("device", {
        "id": member.device_id, "name": member.name, "compression": "metadata",
        "introducer": "false", "skipIntroductionRemovals": "false", "introducedBy": ""})
    ET.SubElement(device, "address").text = member.listen_address
    ET.SubElement(device, "paused").text = "false"
    ET.SubElement(device, "autoAcceptFolders").text = "false"
    return device


def folder_element(path, members):
    folder = ET.Element("folder", {
        "id": FOLDER_ID, "label": "Ostrel", "path": str(path), "type": "sendreceive",
        "rescanIntervalS": "3600", "fsWatcherEnabled": "true",
        "fsWatcherDelayS": str(WATCH_DELAY_S), "ignorePerms": "false",
        "autoNormalize": "true"})
    ET.SubElement(folder, "filesystemType").text = "basic"
    for member in members:
        ET.SubElement(folder, "device", {"id": member.device_id, "introducedBy": ""})
    ET.SubElement(folder, "markerName").text = ".stfolder"
    return folder


def socket_problems(pid):
    """Internet sockets of the processes of a session whose local or peer
    address is not 127.0.0.1 (a UDP socket for discovery, a listener on every
    address, a connection out), from `ss`."""
    table = subprocess.run(["ss", "-H", "-tuanp"], capture_output=True, text=True,
                           timeout=10, check=True).stdout
    members = session_members(pid)
    problems = []
    seen = 0
    for line in table.splitlines():
        owners = {int(p) for p in re.findall(r"pid=(\d+)", line)}
        if not owners & members:
            continue
        seen += 1
        fields = line.split()
        # netid state recv-q send-q local peer [process]
        local, peer = fields[4], fields[5]
        if not is_loopback(local):
            problems.append(f"a {fields[0]} socket on {local}")
        if peer not in ("*:*", "0.0.0.0:*") and not is_loopback(peer):
            problems.append(f"a {fields[0]} socket to {peer}")
    if not seen:
        # Sockets that ss cannot tie to the process would pass unseen.
        problems.append(f"ss shows no socket of process {pid}")
    return problems


def session_members(pid):
    """The processes of the session that pid leads."""
    members = set()
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            with contextlib.suppress(OSError, ValueError, IndexError):
                stat = (entry / "stat").read_text()
                # After the command's closing parenthesis: state ppid pgrp session.
                if int(stat.rsplit(")", 1)[1].split()[3]) == pid:
                    members.add(int(entry.name))
    return members


class SyncthingPair:
    """Two instances, a and b, each keeping its own folder in step with the
    other's. start() returns once they are connected and both folders idle."""

    def __init__(self, folder_a, folder_b, root=None):
        self.root = Path(root or tempfile.mkdtemp(prefix="ostrel-syncthing-"))
        self.own_root = root is None
        self.root.mkdir(parents=True, exist_ok=True)
        self.a = Instance(self.root, "a", folder_a)
        self.b = Instance(self.root, "b", folder_b)
        self.a.configure([self.b])
        self.b.configure([self.a])

    @property
    def instances(self):
        return (self.a, self.b)

    def start(self):
        try:
            for instance in self.instances:
                instance.start()
            for instance in self.instances:
                wait_until(instance.answering, START_TIMEOUT,
                           f"syncthing {instance.name}'s REST API")
            wait_until(lambda: self.a.connected_to(self.b) and self.b.connected_to(self.a),
                       CONNECT_TIMEOUT, "the two syncthings to connect")
            self.wait_idle()
        except BaseException:
            self.stop()
            raise
        return self

    def wait_idle(self, timeout=CONNECT_TIMEOUT):
        def idle():
            for instance in self.instances:
                error = instance.folder_error()
                if error:
                    raise AssertionError(f"syncthing {instance.name}'s folder: {error}")
            return all(instance.idle() for instance in self.instances)
        wait_until(idle, timeout, "both shared folders to be idle")

    def loopback_problems(self):
        return [p for instance in self.instances for p in instance.loopback_problems()]

    def logs(self):
        return "\n".join(f"--- syncthing {i.name}\n{i.log()[-3000:]}" for i in self.instances)

    def stop(self):
        for instance in self.instances:
            instance.stop()
        if self.own_root:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def wait_for_file(path, timeout, what=None, whole=None):
    """Waits until path exists (and, with whole, until whole(text) holds);
    returns its text."""
    def present():
        with contextlib.suppress(FileNotFoundError):
            text = Path(path).read_text()
            return text if whole is None or whole(text) else None
        return None
    return wait_until(present, timeout, what or f"{path} to arrive")
