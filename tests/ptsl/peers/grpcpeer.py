#!/usr/bin/env python3
"""grpcio's own server, for the PTSL client's conformance tests.

Usage: grpcpeer.py SCENARIO. Serves /ptsl.PTSL/SendGrpcRequest on a free 127.0.0.1 port, prints
"PORT n", then answers every request as the scenario says (messages are raw bytes, no schema):
  echo      the request's size and first bytes
  abort     INVALID_ARGUMENT with a message that needs percent-encoding
  gzip      as echo, from a server that compresses with gzip by default
  large     a message of 9 000 000 bytes
"""
import sys
import time
from concurrent import futures

import grpc


def echo(request, context):
    return b"got %d:" % len(request) + request[:32]


def abort(request, context):
    context.abort(grpc.StatusCode.INVALID_ARGUMENT, "bad request: 100% wrong, caf\u00e9")


def large(request, context):
    return bytes(range(256)) * (9000000 // 256) + bytes(9000000 % 256)


def main():
    scenario = sys.argv[1]
    behaviour = {"echo": echo, "abort": abort, "gzip": echo, "large": large}[scenario]
    handler = grpc.method_handlers_generic_handler(
        "ptsl.PTSL", {"SendGrpcRequest": grpc.unary_unary_rpc_method_handler(behaviour)})
    compression = grpc.Compression.Gzip if scenario == "gzip" else None
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=2), handlers=[handler], compression=compression)
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print("PORT %d" % port, flush=True)
    time.sleep(60)
    server.stop(0)


if __name__ == "__main__":
    main()
