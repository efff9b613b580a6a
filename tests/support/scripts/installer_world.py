#!/usr/bin/env python3
"""The world an installer broker meets on the stand-in machine, made of real parts.

  setup DIR HOST      a test certificate authority, a TLS certificate for HOST,
                      two code-signing certificates ("signer" and "other"), and
                      shims in DIR/bin: curl (the real curl, pointed at the local
                      store and trusting the authority through its own
                      configuration file), powershell (checks an appended CMS
                      signature) and icacls (closes the folder to everyone but
                      its owner, records its arguments in DIR/icacls.calls, one
                      per line, and exits with DIR/icacls.exit when present);
                      each appends the environment it was started with to
                      DIR/<name>.environ
  sign DIR IN OUT [SIGNER]
                      OUT = IN + a detached CMS signature by SIGNER ("signer")
                      + its length + a marker
  installer DIR PROGRAM SCENE MACHINE OUT [SIGNER]
                      OUT = the simulated installer PROGRAM carrying SCENE (a
                      JSON file) and the stand-in MACHINE folder it shows its
                      windows on, signed; the store serves it; prints its digest
  thumbprint DIR [SIGNER]
                      the SHA-1 thumbprint of SIGNER's certificate (upper case)
  serve DIR           an HTTPS artifact store on 127.0.0.1 serving
                      DIR/store/<name> at /dist/installers/<name>; prints its
                      port, then serves until killed. DIR/store/MODE, read per
                      request: "ok", "404", "slow" (creates DIR/store/slow.requested once the head is sent,
                      and sends the body when DIR/store/slow.release exists),
                      "wrong" (other bytes), "empty"
  verify-script SCRIPT
                      the powershell shim's body: runs the signer-check script;
                      when DIR/powershell.swap holds "SOURCE<tab>TARGET", it
                      then renames SOURCE over TARGET before it answers, as
                      something racing the check would
"""
import http.server
import os
import re
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import time

MARKER = b"KXCMSSIG"


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_cert(d, name, subject, ext_lines, ca=True):
    key, csr, crt, ext = (os.path.join(d, f"{name}.{x}") for x in ("key", "csr", "pem", "ext"))
    with open(ext, "w") as f:
        f.write("\n".join(ext_lines) + "\n")
    run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj", subject, "-out", csr)
    run("openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(d, "ca.pem"), "-CAkey", os.path.join(d, "ca.key"),
        "-CAcreateserial", "-days", "30", "-sha256", "-extfile", ext, "-out", crt)


CERT_NAMES = ("ca", "tls", "signer", "other")
# A cached set is made again once it is this old, well inside its 30 days.
CERT_CACHE_SECONDS = 24 * 3600


def make_certificates(d, host):
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", os.path.join(d, "ca.key"),
        "-subj", "/CN=Stand-in Test Authority", "-days", "30", "-out", os.path.join(d, "ca.pem"),
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    make_cert(d, "tls", f"/CN={host}", [f"subjectAltName=DNS:{host}", "extendedKeyUsage=serverAuth"])
    for name in ("signer", "other"):
        make_cert(d, name, f"/CN=Stand-in Publisher {name}", ["keyUsage=digitalSignature", "extendedKeyUsage=codeSigning"])


def private_folder(path):
    """`path`, made for this user alone; None when someone else's is there."""
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    st = os.lstat(path)
    import stat
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.getuid() or st.st_mode & 0o077:
        return None
    return path


def copy_certificates(d, host):
    """Puts the authority and the certificates into `d`. Making their RSA keys
    took most of a world's set-up, and every test process sets one up, so a
    set is made once per host and version of this script and copied after."""
    import fcntl
    import hashlib
    import shutil
    with open(os.path.abspath(__file__), "rb") as f:
        key = hashlib.sha256(f.read() + b"\0" + host.encode()).hexdigest()[:24]
    top = private_folder(os.path.join(tempfile.gettempdir(), f"kx-world-certificates-{os.getuid()}"))
    if top is None:
        make_certificates(d, host)
        return
    files = [f"{n}.{x}" for n in CERT_NAMES for x in ("key", "pem")]
    cache = os.path.join(top, key)
    with open(cache + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        fresh = all(os.path.exists(os.path.join(cache, f)) for f in files) and \
            time.time() - os.path.getmtime(cache) < CERT_CACHE_SECONDS
        if not fresh:
            shutil.rmtree(cache, ignore_errors=True)
            made = tempfile.mkdtemp(dir=top)
            make_certificates(made, host)
            os.rename(made, cache)
        for f in files:
            shutil.copyfile(os.path.join(cache, f), os.path.join(d, f))
            os.chmod(os.path.join(d, f), 0o600)


def setup(d, host):
    os.makedirs(os.path.join(d, "bin"), exist_ok=True)
    os.makedirs(os.path.join(d, "store"), exist_ok=True)
    copy_certificates(d, host)
    with open(os.path.join(d, "host"), "w") as f:
        f.write(host)
    me = os.path.abspath(__file__)
    curlrc_home = os.path.join(d, "curl-home")
    os.makedirs(curlrc_home, exist_ok=True)
    write_exec(os.path.join(d, "bin", "curl"),
               f"#!/bin/sh\nenv >>'{d}/curl.environ'\nCURL_HOME='{curlrc_home}' exec /usr/bin/curl \"$@\"\n")
    write_exec(os.path.join(d, "bin", "icacls"),
               "#!/bin/sh\n"
               f"env >>'{d}/icacls.environ'\n"
               f"calls='{d}/icacls.calls'\n"
               'for a in "$@"; do printf \'%s\\n\' "$a" >>"$calls"; done\n'
               f"if [ -f '{d}/icacls.exit' ]; then exit \"$(cat '{d}/icacls.exit')\"; fi\n"
               'chmod 0700 "$1"\n')
    write_exec(os.path.join(d, "bin", "powershell"),
               f"#!/bin/sh\nenv >>'{d}/powershell.environ'\nKX_WORLD_DIR='{d}' exec '{sys.executable}' '{me}' powershell \"$@\"\n")


def write_exec(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def point_curl_at(d, port):
    """curl's own configuration: the store's host name reaches the local port,
    and only the test authority is trusted."""
    host = open(os.path.join(d, "host")).read()
    with open(os.path.join(d, "curl-home", ".curlrc"), "w") as f:
        f.write(f"connect-to = {host}:443:127.0.0.1:{port}\n")
        f.write(f"cacert = {os.path.join(d, 'ca.pem')}\n")


def sign(d, src, dst, signer="signer"):
    payload = open(src, "rb").read()
    with tempfile.NamedTemporaryFile(delete=False) as t:
        t.write(payload)
    try:
        der = subprocess.run(["openssl", "cms", "-sign", "-binary", "-in", t.name, "-outform", "DER",
                              "-signer", os.path.join(d, f"{signer}.pem"), "-inkey", os.path.join(d, f"{signer}.key")],
                             check=True, capture_output=True).stdout
    finally:
        os.unlink(t.name)
    with open(dst, "wb") as f:
        f.write(payload + der + struct.pack("<Q", len(der)) + MARKER)
    os.chmod(dst, os.stat(src).st_mode & 0o777)


def installer(d, program, scene_file, machine, out, signer="signer"):
    import hashlib
    import json
    text = json.dumps({"machine": os.path.abspath(machine), "scene": json.load(open(scene_file))},
                      separators=(",", ":")).encode()
    unsigned = out + ".payload"
    with open(unsigned, "wb") as f:
        f.write(open(program, "rb").read() + text + struct.pack("<Q", len(text)) + b"KXSCENE1")
    os.chmod(unsigned, 0o755)
    sign(d, unsigned, out, signer)
    digest = hashlib.sha256(open(out, "rb").read()).hexdigest()
    with open(os.path.join(d, "store", digest + ".exe"), "wb") as f:
        f.write(open(out, "rb").read())
    return digest


def thumbprint_of(pem_path):
    out = subprocess.run(["openssl", "x509", "-in", pem_path, "-noout", "-fingerprint", "-sha1"],
                         check=True, capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1].replace(":", "").upper()


def signature_thumbprint(d, path):
    """The signer's thumbprint when the file carries a valid signature by a
    certificate of the test authority, else None."""
    data = open(path, "rb").read()
    if len(data) < 16 or data[-8:] != MARKER:
        return None
    (n,) = struct.unpack("<Q", data[-16:-8])
    if n > len(data) - 16:
        return None
    payload, der = data[:len(data) - 16 - n], data[len(data) - 16 - n:-16]
    with tempfile.TemporaryDirectory() as t:
        for name, blob in (("payload", payload), ("sig.der", der)):
            with open(os.path.join(t, name), "wb") as f:
                f.write(blob)
        signer = os.path.join(t, "signer.pem")
        r = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", os.path.join(t, "sig.der"),
                            "-content", os.path.join(t, "payload"), "-CAfile", os.path.join(d, "ca.pem"),
                            "-purpose", "any", "-signer", signer, "-out", os.devnull],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            return None
        return thumbprint_of(signer)


# PowerShell ends a single-quoted string at any of these, not only at "'".
QUOTES = "'\u2018\u2019\u201a\u201b"
LITERAL = f"[{QUOTES}]((?:[^{QUOTES}]|[{QUOTES}]{{2}})*)[{QUOTES}]"
SCRIPT = re.compile(r"\$s=Get-AuthenticodeSignature -LiteralPath " + LITERAL + ";"
                    r"if\(\$s\.Status -ne 'Valid' -or \$null -eq \$s\.SignerCertificate -or "
                    r"\(\[string\]\$s\.SignerCertificate\.Thumbprint\)\.ToUpperInvariant\(\) -ne '([0-9A-F]*)'\)"
                    r"\{exit 42\}")


def single_quoted_text(body):
    """What PowerShell reads from the inside of a single-quoted literal: two
    quote characters in a row, of any of the kinds, stand for the second."""
    out = []
    i = 0
    while i < len(body):
        if body[i] in QUOTES:
            i += 1
        out.append(body[i])
        i += 1
    return "".join(out)


def powershell(d, argv):
    """Understands exactly the signer-check command; anything else is a
    PowerShell failure (exit 1)."""
    if len(argv) != 4 or argv[:3] != ["-NoProfile", "-NonInteractive", "-Command"]:
        print("stand-in powershell: unexpected arguments", file=sys.stderr)
        return 1
    m = SCRIPT.fullmatch(argv[3])
    if not m:
        print("stand-in powershell: unexpected script", file=sys.stderr)
        return 1
    with open(os.path.join(d, "powershell.calls"), "a") as f:
        f.write(argv[3] + "\n")
    delay = os.path.join(d, "powershell.delay")
    if os.path.exists(delay):
        time.sleep(float(open(delay).read()))
    path = single_quoted_text(m.group(1))
    try:
        found = signature_thumbprint(d, path)
    except OSError:
        found = None
    swap = os.path.join(d, "powershell.swap")
    if os.path.exists(swap):
        source, target = open(swap).read().rstrip("\n").split("\t")
        os.rename(source, target)
    return 0 if found is not None and found == m.group(2) else 42


class Store(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        root = self.server.root
        mode_file = os.path.join(root, "MODE")
        mode = open(mode_file).read().strip() if os.path.exists(mode_file) else "ok"
        m = re.fullmatch(r"/dist/installers/([0-9a-f]{64}\.(?:exe|msi))", self.path)
        src = os.path.join(root, m.group(1)) if m else None
        if mode == "404" or src is None or not os.path.isfile(src):
            return self.answer(404, b"not found")
        body = open(src, "rb").read()
        if mode == "wrong":
            body = bytes([body[0] ^ 0xFF]) + body[1:]
        elif mode == "empty":
            body = b""
        elif mode == "slow":
            # The head at once, the body only once the test lets it go: a
            # download that is still running when the authorization expires,
            # however long the machine takes to get there. The wait is bounded
            # so a test that never releases it leaves no thread behind.
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            open(os.path.join(root, "slow.requested"), "a").close()
            release = os.path.join(root, "slow.release")
            give_up = time.monotonic() + 300
            while not os.path.exists(release) and time.monotonic() < give_up:
                time.sleep(0.05)
            self.wfile.write(body)
            return
        self.answer(200, body)

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def serve(d):
    server = Server(("127.0.0.1", 0), Store)
    server.root = os.path.join(d, "store")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(d, "tls.pem"), os.path.join(d, "tls.key"))
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    point_curl_at(d, port)
    print(port, flush=True)
    server.serve_forever()


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd in ("setup", "sign", "thumbprint", "serve", "installer"):
        argv[2] = os.path.abspath(argv[2])
    if cmd == "setup":
        setup(argv[2], argv[3])
    elif cmd == "sign":
        sign(argv[2], argv[3], argv[4], argv[5] if len(argv) > 5 else "signer")
    elif cmd == "installer":
        print(installer(argv[2], *argv[3:8]))
    elif cmd == "thumbprint":
        print(thumbprint_of(os.path.join(argv[2], (argv[3] if len(argv) > 3 else "signer") + ".pem")))
    elif cmd == "serve":
        serve(argv[2])
    elif cmd == "powershell":
        return powershell(os.environ["KX_WORLD_DIR"], argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
