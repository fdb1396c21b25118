package android.os;

public final class SystemClock {
    private static final long BOOT = System.nanoTime() - 3_600_000_000_000L;

    public static long elapsedRealtimeNanos() {
        return System.nanoTime() - BOOT;
    }
}
