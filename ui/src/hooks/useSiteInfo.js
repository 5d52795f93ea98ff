import { useCallback, useState } from 'react';
import { useModApi } from '../api/useModApi.js';

// The catalogue's self-description; nothing shows it, and a successful read names the page.
export function useSiteInfo() {
  const { getSiteInfo } = useModApi();
  const [siteInfo, setSiteInfo] = useState(null);

  const loadSiteInfo = useCallback(async () => {
    try {
      const info = await getSiteInfo();
      setSiteInfo(info);
      document.title = 'Corvane';
    } catch (e) {
      console.error('Failed to load site info:', e);
    }
  }, [getSiteInfo]);

  return { siteInfo, loadSiteInfo };
}
