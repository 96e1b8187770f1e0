"""Tiny pure-Python wheels built on the fly, so that installing packages
needs no network: each holds one top-level module whose VALUE names it."""
import base64
import hashlib
import os
import re
import zipfile


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def build_wheel(folder, dist, version, module, body=None):
    """Writes DIST-VERSION-py3-none-any.whl into folder and returns its path;
    importing MODULE gives VALUE = "DIST VERSION" unless body is given."""
    norm = re.sub(r"[-_.]+", "_", dist).lower()
    info = f"{norm}-{version}.dist-info"
    files = {
        f"{module}/__init__.py": (body or f'VALUE = "{dist} {version}"\n').encode(),
        f"{info}/METADATA": f"Metadata-Version: 2.1\nName: {dist}\nVersion: {version}\n".encode(),
        f"{info}/WHEEL": b"Wheel-Version: 1.0\nGenerator: kelvo-tests\nRoot-Is-Purelib: true\n"
                         b"Tag: py3-none-any\n",
    }
    record = [_record_line(p, d) for p, d in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    path = os.path.join(folder, f"{norm}-{version}-py3-none-any.whl")
    with zipfile.ZipFile(path, "w") as z:
        for name, data in files.items():
            z.writestr(name, data)
    return path
