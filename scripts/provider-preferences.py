#!/usr/bin/env python3
"""Writes the provider the desktop app starts its sessions with into its
preferences file, keeping every other preference in it:

    provider-preferences.py PREFERENCES PROVIDER MODEL [--base-url URL] [--trust FOLDER]...

The app keeps the provider settings as base64 of their JSON under
"providerSettings"; --trust adds a folder to "trustedFolders". The file is
replaced in one step, so the app never reads half of it. Never put a key here:
keys live in the desktop keyring."""
import argparse
import base64
import json
import os
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path")
    parser.add_argument("provider")
    parser.add_argument("model")
    parser.add_argument("--base-url", default="")
    parser.add_argument("--trust", action="append", default=[])
    arguments = parser.parse_args()

    try:
        with open(arguments.path) as file:
            preferences = json.load(file)
    except FileNotFoundError:
        preferences = {}
    settings = {"provider": arguments.provider, "model": arguments.model}
    if arguments.base_url:
        settings["baseURL"] = arguments.base_url
    preferences["providerSettings"] = base64.b64encode(json.dumps(settings).encode()).decode()
    if arguments.trust:
        trusted = preferences.setdefault("trustedFolders", [])
        trusted.extend(folder for folder in arguments.trust if folder not in trusted)

    folder = os.path.dirname(os.path.abspath(arguments.path))
    os.makedirs(folder, exist_ok=True)
    with tempfile.NamedTemporaryFile("w", dir=folder, delete=False) as file:
        json.dump(preferences, file)
        file.flush()
        os.fsync(file.fileno())
    os.replace(file.name, arguments.path)


if __name__ == "__main__":
    main()
