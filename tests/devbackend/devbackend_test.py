#!/usr/bin/env python3
"""velmora-dev-backend as a real process on a free loopback port, with a fresh data folder.

    devbackend_test.py PATH_TO_velmora-dev-backend [unittest arguments]

Every case starts the server with --port 0, reads the port from its first line, reads one-time
codes from its stderr, and at the end stops it with SIGTERM: it must exit 0 (under the
sanitizers a leak or a memory error makes that fail).
"""

import http.client
import json
import os
import queue
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

SERVER = None  # set from argv
WAIT = 30  # seconds any single wait may take before the case fails
ISO = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
DEVICE_KEYS = ["id", "device", "platform", "model", "locked", "created_at", "last_seen"]


def ordered(text):
    """The JSON text as nested lists of (key, value) pairs, to see key order."""
    return json.loads(text, object_pairs_hook=list)


class Server:
    def __init__(self, data, *args):
        self.codes = queue.Queue()
        self.stderr_lines = []
        self.process = subprocess.Popen(
            [SERVER, "--data", data, "--port", "0", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], WAIT)
        if not ready:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the server printed nothing")
        line = self.process.stdout.readline().strip()
        match = re.fullmatch(r"listening (https?)://127\.0\.0\.1:(\d+)", line)
        if not match:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"unexpected first line {line!r}: {self.process.stderr.read()}")
        self.scheme, self.port = match.group(1), int(match.group(2))
        self.reader = threading.Thread(target=self._read_stderr, daemon=True)
        self.reader.start()

    def _read_stderr(self):
        for line in self.process.stderr:
            self.stderr_lines.append(line)
            parts = line.split()
            if len(parts) == 3 and parts[0] == "code":
                self.codes.put((parts[1], parts[2]))

    def code_for(self, email):
        while True:
            got_email, code = self.codes.get(timeout=WAIT)
            if got_email == email:
                return code

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the server did not stop on SIGTERM")
        self.reader.join(timeout=WAIT)
        self.process.stdout.close()
        self.process.stderr.close()
        return status


class Client:
    def __init__(self, server, context=None):
        self.server = server
        self.context = context

    def connection(self):
        if self.server.scheme == "https":
            return http.client.HTTPSConnection("127.0.0.1", self.server.port, timeout=WAIT, context=self.context)
        return http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=WAIT)

    def raw(self, method, path, body=b"", token=None):
        """(status, body text) for a request with this exact body."""
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = f"Bearer {token}"
        connection = self.connection()
        try:
            connection.request(method, path, body=body if method != "GET" or body else None, headers=headers)
            response = connection.getresponse()
            return response.status, response.read().decode()
        finally:
            connection.close()

    def call(self, method, path, body=None, token=None):
        """(status, parsed JSON object)."""
        data = json.dumps(body).encode() if body is not None else b""
        if method == "POST" and body is None:
            data = b"{}"
        status, text = self.raw(method, path, data, token)
        parsed = json.loads(text)
        assert isinstance(parsed, dict), text
        return status, parsed

    def sign_in(self, email, device="laptop", platform="linux", model="ThinkPad", expect=200):
        status, _ = self.call("POST", "/v1/auth/code", {"email": email})
        assert status == 200
        code = self.server.code_for(email.strip().lower())  # the server's own spelling
        status, body = self.call("POST", "/v1/auth/verify", {
            "email": email, "code": code, "device": device, "platform": platform, "model": model})
        assert status == expect, (status, body)
        return body["token"] if status == 200 else body

    def devices(self, token):
        status, body = self.call("GET", "/v1/devices", token=token)
        assert status == 200, (status, body)
        return body


class BackendCase(unittest.TestCase):
    server_args = ()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velmora-dev-backend-")
        self.data = os.path.join(self.dir, "data")
        self.server = Server(self.data, *self.server_args)
        self.client = Client(self.server)

    def tearDown(self):
        status = self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)
        self.assertEqual(status, 0, "".join(self.server.stderr_lines))

    def restart(self):
        self.assertEqual(self.server.stop(), 0)
        self.server = Server(self.data, *self.server_args)
        self.client = Client(self.server)

    def assert_error(self, response, status, code):
        self.assertEqual(response[0], status, response)
        self.assertEqual(list(response[1].keys())[:2], ["error", "code"])
        self.assertEqual(response[1]["code"], code)
        self.assertIsInstance(response[1]["error"], str)


class SignInTest(BackendCase):
    def test_code_then_verify_gives_a_token_for_this_device(self):
        token = self.client.sign_in("Ann@Example.org", device="Ann's laptop", model="")
        self.assertRegex(token, r"^[A-Za-z0-9_-]{43}$")
        devices = self.client.devices(token)
        self.assertEqual(list(devices.keys()), ["devices", "current", "max"])
        self.assertEqual(devices["max"], 2)
        [device] = ordered(json.dumps(devices))[0][1]
        self.assertEqual([key for key, _ in device], DEVICE_KEYS)
        device = dict(device)
        self.assertEqual(device["id"], devices["current"])
        self.assertEqual((device["device"], device["platform"], device["model"], device["locked"]),
                         ("Ann's laptop", "linux", "", False))
        self.assertRegex(device["created_at"], ISO)
        self.assertRegex(device["last_seen"], ISO)
        self.assertGreaterEqual(device["last_seen"], device["created_at"])

    def test_without_a_valid_token_every_account_path_is_unauthorized(self):
        token = self.client.sign_in("ann@example.org")
        for method, path, body in [("GET", "/v1/me/config", None), ("GET", "/v1/devices", None),
                                   ("POST", "/v1/rules/sync", {"rules": []}), ("POST", "/v1/auth/logout", {}),
                                   ("DELETE", "/v1/devices/x", None), ("POST", "/v1/devices/x/lock", {"locked": True}),
                                   ("POST", "/v1/auth/resume", {})]:
            for bad in [None, "not-a-token", token + "x"]:
                with self.subTest(path=path, token=bad):
                    self.assert_error(self.client.call(method, path, body, token=bad), 401, "unauthorized")
        # A session token is not a limit token.
        self.assert_error(self.client.call("POST", "/v1/auth/resume", {}, token=token), 401, "unauthorized")
        self.assertEqual(self.client.call("GET", "/v1/me/config", token=token)[0], 200)

    def test_five_wrong_codes_end_the_code(self):
        for email, wrong in [("four@example.org", 4), ("five@example.org", 5)]:
            with self.subTest(wrong=wrong):
                self.assertEqual(self.client.call("POST", "/v1/auth/code", {"email": email})[0], 200)
                code = self.server.code_for(email)
                bad = f"{(int(code) + 1) % 1000000:06d}"
                verify = {"email": email, "code": bad, "device": "pc", "platform": "linux", "model": ""}
                for _ in range(wrong):
                    response = self.client.call("POST", "/v1/auth/verify", verify)
                    self.assert_error(response, 401, "invalid_code")
                    self.assertEqual(response[1]["error"], "Invalid or expired code")
                verify["code"] = code
                response = self.client.call("POST", "/v1/auth/verify", verify)
                if wrong < 5:
                    self.assertEqual(response[0], 200, response)
                else:
                    self.assert_error(response, 401, "invalid_code")

    def test_a_new_code_replaces_the_old_one_and_a_code_works_once(self):
        email = "ann@example.org"
        self.client.call("POST", "/v1/auth/code", {"email": email})
        first = self.server.code_for(email)
        second = first
        for _ in range(5):  # the two codes may match by chance
            self.client.call("POST", "/v1/auth/code", {"email": email})
            second = self.server.code_for(email)
            if second != first:
                break
        verify = {"email": email, "code": first, "device": "pc", "platform": "linux", "model": ""}
        self.assert_error(self.client.call("POST", "/v1/auth/verify", verify), 401, "invalid_code")
        verify["code"] = second
        self.assertEqual(self.client.call("POST", "/v1/auth/verify", verify)[0], 200)
        self.assert_error(self.client.call("POST", "/v1/auth/verify", verify), 401, "invalid_code")

    def test_logout_ends_the_session_and_removes_the_device(self):
        first = self.client.sign_in("ann@example.org", device="one")
        second = self.client.sign_in("ann@example.org", device="two")
        self.assertEqual(self.client.call("POST", "/v1/auth/logout", {}, token=first), (200, {}))
        self.assert_error(self.client.call("GET", "/v1/me/config", token=first), 401, "unauthorized")
        self.assertEqual([d["device"] for d in self.client.devices(second)["devices"]], ["two"])

    def test_config_lists_the_servers_file_read_at_each_request(self):
        token = self.client.sign_in("Ann@Example.org")
        self.assertEqual(self.client.call("GET", "/v1/me/config", token=token), (200, {"servers": []}))
        os.makedirs(os.path.join(self.data, "servers"))
        path = os.path.join(self.data, "servers", "ann@example.org.txt")
        with open(path, "w") as f:
            f.write("# office\nvless://a@127.0.0.1:443?security=tls#One\n\n   \n"
                    "  hy2://b@127.0.0.1:8443#Two  \n#trojan://c@127.0.0.1:443\n")
        self.assertEqual(self.client.call("GET", "/v1/me/config", token=token), (200, {"servers": [
            {"links": ["vless://a@127.0.0.1:443?security=tls#One", "hy2://b@127.0.0.1:8443#Two"]}]}))
        with open(path, "w") as f:
            f.write("trojan://c@127.0.0.1:443#Three\n")
        self.assertEqual(self.client.call("GET", "/v1/me/config", token=token)[1],
                         {"servers": [{"links": ["trojan://c@127.0.0.1:443#Three"]}]})
        # Another account does not see it.
        other = self.client.sign_in("bob@example.org")
        self.assertEqual(self.client.call("GET", "/v1/me/config", token=other)[1], {"servers": []})


class DeviceTest(BackendCase):
    def names(self, token):
        return [d["device"] for d in self.client.devices(token)["devices"]]

    def ids(self, token):
        return {d["device"]: d["id"] for d in self.client.devices(token)["devices"]}

    def test_a_full_account_signs_out_its_oldest_unlocked_device(self):
        a = self.client.sign_in("ann@example.org", device="A")
        b = self.client.sign_in("ann@example.org", device="B")
        self.assertEqual(self.client.call("POST", f"/v1/devices/{self.ids(a)['A']}/lock", {"locked": True}, token=b), (200, {}))
        c = self.client.sign_in("ann@example.org", device="C")
        self.assertEqual(self.names(c), ["A", "C"])
        self.assert_error(self.client.call("GET", "/v1/me/config", token=b), 401, "unauthorized")
        self.assertTrue(self.client.devices(a)["devices"][0]["locked"])
        d = self.client.sign_in("ann@example.org", device="D")
        self.assertEqual(self.names(d), ["A", "D"])
        self.assert_error(self.client.call("GET", "/v1/devices", token=c), 401, "unauthorized")
        # Unlocked again, A is the oldest and goes next.
        self.client.call("POST", f"/v1/devices/{self.ids(a)['A']}/lock", {"locked": False}, token=d)
        e = self.client.sign_in("ann@example.org", device="E")
        self.assertEqual(self.names(e), ["D", "E"])

    def test_all_locked_gives_a_limit_token_that_can_make_room_and_resume(self):
        a = self.client.sign_in("ann@example.org", device="A")
        b = self.client.sign_in("ann@example.org", device="B")
        ids = self.ids(a)
        for token, name in [(a, "A"), (b, "B")]:
            self.assertEqual(self.client.call("POST", f"/v1/devices/{ids[name]}/lock", {"locked": True}, token=token)[0], 200)

        refused = self.client.sign_in("ann@example.org", device="C", platform="windows", model="Surface", expect=403)
        self.assertEqual(list(refused.keys()), ["error", "code", "limit_token", "devices", "max"])
        self.assertEqual((refused["error"], refused["code"], refused["max"]), ("Device limit reached", "device_limit", 2))
        self.assertEqual([list(d.keys()) for d in refused["devices"]], [DEVICE_KEYS, DEVICE_KEYS])
        self.assertEqual([(d["device"], d["locked"]) for d in refused["devices"]], [("A", True), ("B", True)])
        limit = refused["limit_token"]

        # The limit token reads and manages devices, nothing else.
        listed = self.client.devices(limit)
        self.assertEqual(list(listed.keys()), ["devices", "max"])
        for method, path, body in [("GET", "/v1/me/config", None), ("POST", "/v1/rules/sync", {"rules": []}),
                                   ("POST", "/v1/auth/logout", {})]:
            with self.subTest(path=path):
                self.assert_error(self.client.call(method, path, body, token=limit), 401, "unauthorized")

        # Still full: a new limit token, and the old one is spent.
        again = self.client.call("POST", "/v1/auth/resume", {}, token=limit)
        self.assert_error(again, 403, "device_limit")
        self.assertEqual(list(again[1].keys()), ["error", "code", "limit_token", "devices", "max"])
        self.assert_error(self.client.call("GET", "/v1/devices", token=limit), 401, "unauthorized")
        limit = again[1]["limit_token"]

        self.assert_error(self.client.call("DELETE", "/v1/devices/no-such-device", token=limit), 404, "not_found")
        self.assertEqual(self.client.call("POST", f"/v1/devices/{ids['B']}/lock", {"locked": False}, token=limit), (200, {}))
        self.assertEqual(self.client.call("DELETE", f"/v1/devices/{ids['A']}", token=limit), (200, {}))
        self.assert_error(self.client.call("GET", "/v1/me/config", token=a), 401, "unauthorized")

        status, resumed = self.client.call("POST", "/v1/auth/resume", {}, token=limit)
        self.assertEqual(status, 200, resumed)
        token = resumed["token"]
        self.assertEqual(self.client.call("GET", "/v1/me/config", token=token)[0], 200)
        mine = self.client.devices(token)
        current = next(d for d in mine["devices"] if d["id"] == mine["current"])
        self.assertEqual((current["device"], current["platform"], current["model"]), ("C", "windows", "Surface"))
        self.assertEqual([d["device"] for d in mine["devices"]], ["B", "C"])
        self.assert_error(self.client.call("POST", "/v1/auth/resume", {}, token=limit), 401, "unauthorized")

    def test_each_request_of_a_session_marks_its_device_seen(self):
        a = self.client.sign_in("ann@example.org", device="A")
        b = self.client.sign_in("ann@example.org", device="B")

        def seen():
            return {d["device"]: d["last_seen"] for d in self.client.devices(b)["devices"]}

        before = seen()["A"]
        after = before
        for _ in range(1000):  # until the clock has moved on by a millisecond
            self.assertEqual(self.client.call("GET", "/v1/me/config", token=a)[0], 200)
            after = seen()["A"]
            if after != before:
                break
        self.assertGreater(after, before)
        self.assertGreaterEqual(seen()["B"], after)

    def test_devices_of_another_account_are_not_found(self):
        ann = self.client.sign_in("ann@example.org")
        bob = self.client.sign_in("bob@example.org")
        bobs = self.client.devices(bob)["current"]
        self.assert_error(self.client.call("DELETE", f"/v1/devices/{bobs}", token=ann), 404, "not_found")
        self.assert_error(self.client.call("POST", f"/v1/devices/{bobs}/lock", {"locked": True}, token=ann), 404, "not_found")
        self.assertFalse(self.client.devices(bob)["devices"][0]["locked"])


class LimitOfThreeTest(BackendCase):
    server_args = ("--max-devices", "3")

    def test_the_limit_follows_the_option(self):
        tokens = [self.client.sign_in("ann@example.org", device=name) for name in "ABC"]
        listed = self.client.devices(tokens[2])
        self.assertEqual(([d["device"] for d in listed["devices"]], listed["max"]), (["A", "B", "C"], 3))
        self.client.sign_in("ann@example.org", device="D")
        self.assert_error(self.client.call("GET", "/v1/devices", token=tokens[0]), 401, "unauthorized")


def rule(rule_id, updated_at, value="example.com", **extra):
    return {"id": rule_id, "type": "domain", "value": value, "action": "direct", "enabled": True,
            **extra, "updated_at": updated_at}


class RulesTest(BackendCase):
    def sync(self, token, rules):
        status, body = self.client.call("POST", "/v1/rules/sync", {"rules": rules}, token=token)
        self.assertEqual(status, 200, body)
        return body["rules"]

    def test_merge_keeps_the_newer_rule_tombstones_and_order(self):
        token = self.client.sign_in("ann@example.org")
        t0, t1, t2 = "2026-01-01T00:00:00.000Z", "2026-01-02T00:00:00.000Z", "2026-01-03T00:00:00.000Z"
        self.assertEqual(self.sync(token, []), [])
        self.assertEqual(self.sync(token, [rule("r1", t1, "one"), rule("r2", t1, "two")]),
                         [rule("r1", t1, "one"), rule("r2", t1, "two")])
        merged = self.sync(token, [
            rule("r3", t0, "three"),              # new: after the stored ones
            rule("r2", t2, "two, newer"),         # newer: replaces
            rule("r1", t0, "one, older"),         # older: ignored
        ])
        self.assertEqual(merged, [rule("r1", t1, "one"), rule("r2", t2, "two, newer"), rule("r3", t0, "three")])
        # The same time keeps what is stored; a deleted rule stays as a tombstone.
        merged = self.sync(token, [rule("r1", t1, "one, same time"), rule("r3", t2, "three", deleted=True)])
        self.assertEqual(merged, [rule("r1", t1, "one"), rule("r2", t2, "two, newer"), rule("r3", t2, "three", deleted=True)])
        # Syncing nothing returns the whole list; another account has its own.
        self.assertEqual(self.sync(token, []), merged)
        self.assertEqual(self.sync(self.client.sign_in("bob@example.org"), []), [])

    def test_times_compare_as_times_and_rules_keep_their_key_order(self):
        token = self.client.sign_in("ann@example.org")
        self.sync(token, [rule("r1", "2026-01-01T00:30:00.000Z", "stored")])
        # Later as text, earlier as a time (00:00Z).
        merged = self.sync(token, [rule("r1", "2026-01-01T01:00:00.000+01:00", "older")])
        self.assertEqual(merged[0]["value"], "stored")
        merged = self.sync(token, [rule("r1", "2026-01-01T00:30:00.001Z", "newer")])
        self.assertEqual(merged[0]["value"], "newer")

        odd = '{"rules":[{"updated_at":"2026-02-01T00:00:00.000Z","zeta":1,"id":"r2","alpha":{"b":1,"a":2}}]}'
        status, text = self.client.raw("POST", "/v1/rules/sync", odd.encode(), token=token)
        self.assertEqual(status, 200, text)
        stored = ordered(text)[0][1][1]
        self.assertEqual([key for key, _ in stored], ["updated_at", "zeta", "id", "alpha"])
        self.assertEqual(stored[3][1], [("b", 1), ("a", 2)])

    def test_malformed_rules_are_refused_and_change_nothing(self):
        token = self.client.sign_in("ann@example.org")
        good = rule("r1", "2026-01-01T00:00:00.000Z")
        self.sync(token, [good])
        for name, body in [
            ("rules missing", {}),
            ("rules not a list", {"rules": {"id": "r1"}}),
            ("entry not an object", {"rules": [rule("r2", "2026-01-02T00:00:00.000Z"), "r3"]}),
            ("id missing", {"rules": [{"updated_at": "2026-01-02T00:00:00.000Z"}]}),
            ("id a number", {"rules": [{"id": 7, "updated_at": "2026-01-02T00:00:00.000Z"}]}),
            ("updated_at missing", {"rules": [{"id": "r2"}]}),
            ("updated_at a number", {"rules": [{"id": "r2", "updated_at": 1767225600}]}),
            ("updated_at not a time", {"rules": [{"id": "r2", "updated_at": "yesterday"}]}),
        ]:
            with self.subTest(name):
                self.assert_error(self.client.call("POST", "/v1/rules/sync", body, token=token), 400, "bad_request")
        self.assertEqual(self.sync(token, []), [good])


class RestartTest(BackendCase):
    def test_a_restart_keeps_accounts_sessions_devices_and_rules(self):
        token = self.client.sign_in("ann@example.org", device="A")
        self.client.call("POST", f"/v1/devices/{self.client.devices(token)['current']}/lock", {"locked": True}, token=token)
        kept = rule("r1", "2026-01-01T00:00:00.000Z")
        self.client.call("POST", "/v1/rules/sync", {"rules": [kept]}, token=token)
        self.client.call("POST", "/v1/auth/code", {"email": "bob@example.org"})
        pending_code = self.server.code_for("bob@example.org")
        before = self.client.devices(token)["devices"]

        self.restart()
        after = self.client.devices(token)
        self.assertEqual([(d["id"], d["device"], d["locked"], d["created_at"]) for d in after["devices"]],
                         [(d["id"], d["device"], d["locked"], d["created_at"]) for d in before])
        self.assertEqual(self.client.call("POST", "/v1/rules/sync", {"rules": []}, token=token), (200, {"rules": [kept]}))
        verify = {"email": "bob@example.org", "code": pending_code, "device": "pc", "platform": "linux", "model": ""}
        self.assertEqual(self.client.call("POST", "/v1/auth/verify", verify)[0], 200)


class RobustnessTest(BackendCase):
    def assert_still_answers(self):
        self.assertEqual(self.client.call("POST", "/v1/auth/code", {"email": "ann@example.org"}), (200, {}))

    def test_bad_bodies_are_refused_and_the_server_goes_on(self):
        token = self.client.sign_in("ann@example.org")
        verify = {"email": "ann@example.org", "code": "000000", "device": "pc", "platform": "linux", "model": ""}
        cases = [
            ("not JSON", "POST", "/v1/auth/code", b"{\"email\": ", 400, "bad_request"),
            ("not an object", "POST", "/v1/auth/code", b"[\"ann@example.org\"]", 400, "bad_request"),
            ("email a number", "POST", "/v1/auth/code", b"{\"email\": 42}", 400, "bad_request"),
            ("email missing", "POST", "/v1/auth/code", b"{}", 400, "bad_request"),
            ("email without @", "POST", "/v1/auth/code", b"{\"email\": \"ann.example.org\"}", 400, "invalid_email"),
            ("email leaving the folder", "POST", "/v1/auth/code", b"{\"email\": \"../a@b\"}", 400, "invalid_email"),
            ("not UTF-8", "POST", "/v1/auth/code", b"{\"email\": \"\xff@x\"}", 400, "bad_request"),
            ("nested too deeply", "POST", "/v1/auth/code", b"[" * 100000 + b"]" * 100000, 400, "bad_request"),
            ("2 MiB body", "POST", "/v1/auth/code", b"{\"email\": \"" + b"a" * (2 << 20) + b"\"}", 413, "payload_too_large"),
            ("unknown path", "GET", "/v1/nothing", b"", 404, "not_found"),
            ("outside /v1/", "GET", "/devices", b"", 404, "not_found"),
        ]
        for key in verify:
            broken = dict(verify)
            del broken[key]
            cases.append((f"verify without {key}", "POST", "/v1/auth/verify", json.dumps(broken).encode(), 400, "bad_request"))
            broken[key] = ["a list"]
            cases.append((f"verify with a list as {key}", "POST", "/v1/auth/verify", json.dumps(broken).encode(), 400, "bad_request"))
        cases.append(("locked not a bool", "POST", f"/v1/devices/{self.client.devices(token)['current']}/lock",
                      b"{\"locked\": \"yes\"}", 400, "bad_request"))
        for name, method, path, body, status, code in cases:
            with self.subTest(name):
                got_status, text = self.client.raw(method, path, body, token=token)
                self.assert_error((got_status, json.loads(text)), status, code)
                self.assert_still_answers()
        self.assertEqual(self.client.call("GET", "/v1/me/config", token=token)[0], 200)

    def exchange(self, data, shut_write=False):
        """Sends raw bytes on one connection and returns all it answers until it closes."""
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT) as s:
            s.sendall(data)
            if shut_write:
                s.shutdown(socket.SHUT_WR)
            answer = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return answer
                answer += chunk

    def test_broken_http_is_answered_and_closed(self):
        for name, data, status in [
            ("garbage request line", b"HELLO\r\n\r\n", 400),
            ("bad content length", b"POST /v1/auth/code HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400),
            ("chunked body", b"POST /v1/auth/code HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411),
            ("head too large", b"GET /v1/devices HTTP/1.1\r\nX-Filler: " + b"a" * 40000 + b"\r\n\r\n", 431),
        ]:
            with self.subTest(name):
                answer = self.exchange(data)
                self.assertTrue(answer.startswith(f"HTTP/1.1 {status} ".encode()), answer[:100])
                self.assert_still_answers()
        # A half-sent request and a closed connection leave nothing behind.
        self.assertEqual(self.exchange(b"POST /v1/auth/code HTTP/1.1\r\nContent-Length: 100\r\n\r\n{", shut_write=True), b"")
        self.assert_still_answers()

    def test_requests_on_one_connection_are_answered_in_order(self):
        body = b"{\"email\": \"ann@example.org\"}"
        one = b"POST /v1/auth/code HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)
        last = b"GET /v1/nothing HTTP/1.1\r\nConnection: close\r\n\r\n"
        answer = self.exchange(one + one + last)
        self.assertEqual(re.findall(rb"HTTP/1\.1 (\d+) ", answer), [b"200", b"200", b"404"])


class HttpsTest(unittest.TestCase):
    def test_https_with_a_certificate_the_client_trusts(self):
        work = tempfile.mkdtemp(prefix="velmora-dev-backend-tls-")
        try:
            cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                            "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=WAIT)
            server = Server(os.path.join(work, "data"), "--cert", cert, "--key", key)
            try:
                self.assertEqual(server.scheme, "https")
                trusting = Client(server, ssl.create_default_context(cafile=cert))
                token = trusting.sign_in("ann@example.org")
                self.assertEqual(trusting.call("GET", "/v1/me/config", token=token), (200, {"servers": []}))
                # Without that certificate the client refuses the server: the TLS really is this one.
                stranger = Client(server, ssl.create_default_context())
                with self.assertRaises(ssl.SSLCertVerificationError):
                    stranger.call("GET", "/v1/devices", token=token)
                # Plain HTTP to the TLS port gets no answer, and the server goes on.
                with socket.create_connection(("127.0.0.1", server.port), timeout=WAIT) as s:
                    s.sendall(b"GET /v1/devices HTTP/1.1\r\n\r\n")
                    while s.recv(65536):
                        pass
                self.assertEqual(trusting.devices(token)["max"], 2)
            finally:
                self.assertEqual(server.stop(), 0, "".join(server.stderr_lines))
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SERVER = sys.argv.pop(1)
    unittest.main(verbosity=2)
