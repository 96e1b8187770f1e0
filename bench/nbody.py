# An n-body simulation: float arithmetic on object attributes reached
# through a list.
import math


class Body:
    def __init__(self, x, y, z, vx, vy, vz, mass):
        self.x = x
        self.y = y
        self.z = z
        self.vx = vx
        self.vy = vy
        self.vz = vz
        self.mass = mass


def bodies():
    pi = 3.141592653589793
    solar = 4.0 * pi * pi
    year = 365.24
    return [
        Body(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, solar),
        Body(4.84143144246472090, -1.16032004402742839, -0.103622044471123109,
             0.00166007664274403694 * year, 0.00769901118419740425 * year,
             -0.0000690460016972063023 * year, 0.000954791938424326609 * solar),
        Body(8.34336671824457987, 4.12479856412430479, -0.403523417114321381,
             -0.00276742510726862411 * year, 0.00499852801234917238 * year,
             0.0000230417297573763929 * year, 0.000285885980666130812 * solar),
        Body(12.8943695621391310, -15.1111514016986312, -0.223307578892655734,
             0.00296460137564761618 * year, 0.00237847173959480950 * year,
             -0.0000296589568540237556 * year, 0.0000436624404335156298 * solar),
        Body(15.3796971148509165, -25.9193146099879641, 0.179258772950371181,
             0.00268067772490389322 * year, 0.00162824170038242295 * year,
             -0.0000951592254519715870 * year, 0.0000515138902046611451 * solar),
    ]


def offset(bs):
    mx = 0.0
    my = 0.0
    mz = 0.0
    for b in bs:
        mx = mx + b.vx * b.mass
        my = my + b.vy * b.mass
        mz = mz + b.vz * b.mass
    solar = bs[0].mass
    bs[0].vx = 0.0 - mx / solar
    bs[0].vy = 0.0 - my / solar
    bs[0].vz = 0.0 - mz / solar


def energy(bs):
    e = 0.0
    n = len(bs)
    for i in range(n):
        b = bs[i]
        e = e + 0.5 * b.mass * (b.vx * b.vx + b.vy * b.vy + b.vz * b.vz)
        for j in range(i + 1, n):
            o = bs[j]
            dx = b.x - o.x
            dy = b.y - o.y
            dz = b.z - o.z
            e = e - b.mass * o.mass / math.sqrt(dx * dx + dy * dy + dz * dz)
    return e


def advance(bs, dt):
    n = len(bs)
    for i in range(n):
        for j in range(i + 1, n):
            dx = bs[i].x - bs[j].x
            dy = bs[i].y - bs[j].y
            dz = bs[i].z - bs[j].z
            d2 = dx * dx + dy * dy + dz * dz
            mag = dt / (d2 * math.sqrt(d2))
            mi = bs[i].mass * mag
            mj = bs[j].mass * mag
            bs[i].vx = bs[i].vx - dx * mj
            bs[i].vy = bs[i].vy - dy * mj
            bs[i].vz = bs[i].vz - dz * mj
            bs[j].vx = bs[j].vx + dx * mi
            bs[j].vy = bs[j].vy + dy * mi
            bs[j].vz = bs[j].vz + dz * mi
    for i in range(n):
        bs[i].x = bs[i].x + dt * bs[i].vx
        bs[i].y = bs[i].y + dt * bs[i].vy
        bs[i].z = bs[i].z + dt * bs[i].vz


def main():
    bs = bodies()
    offset(bs)
    print("%.9f" % energy(bs))
    for step in range(50000):
        advance(bs, 0.01)
    print("%.9f" % energy(bs))


main()
