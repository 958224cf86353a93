#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 for the database tests: listens on a free port, prints it, and
relays every connection to the given port. Stopped with SIGSTOP it is a partition (the kernel
still accepts and acknowledges, nothing gets through); SIGCONT lets the traffic go on."""
import asyncio
import sys


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def relay(client_reader, client_writer, port):
    try:
        server_reader, server_writer = await asyncio.open_connection('127.0.0.1', port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, server_writer), pipe(server_reader, client_writer))


async def main():
    target = int(sys.argv[1])
    server = await asyncio.start_server(lambda r, w: relay(r, w, target), '127.0.0.1', 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        # Bounded: a relay left behind by a crashed test ends by itself.
        await asyncio.sleep(float(sys.argv[2]) if len(sys.argv) > 2 else 1800)


asyncio.run(main())
