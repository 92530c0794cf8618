#!/usr/bin/env python3
"""Prints, as JSON, the accessibility tree a screen reader reads over AT-SPI for one application:
[depth, role, name] for each object, depth 0 being the application."""
import json
import sys

import pyatspi


def main():
    wanted = sys.argv[1]
    tree = []

    def walk(node, depth):
        tree.append([depth, node.getRoleName(), node.name])
        for child in node:
            if child is not None and depth < 8:
                walk(child, depth + 1)

    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == wanted:
            walk(application, 0)
    print(json.dumps(tree))


if __name__ == "__main__":
    main()
