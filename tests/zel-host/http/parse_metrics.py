#!/usr/bin/python3
"""The Prometheus text format on standard input, parsed by prometheus_client's own parser;
prints one JSON line: [{"name", "type", "help", "samples": [[name, labels, value], ...]}, ...]."""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

families = []
for family in text_string_to_metric_families(sys.stdin.read()):
    families.append({"name": family.name, "type": family.type, "help": family.documentation,
                     "samples": [[s.name, s.labels, s.value] for s in family.samples]})
print(json.dumps(families, ensure_ascii=False))
